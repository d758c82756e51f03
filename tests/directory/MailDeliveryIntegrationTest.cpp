// halvdir serve with a mail server: invitations recorded through the directory
// arrive at an SMTP server on loopback, once each.

#include "HalvdirProcess.h"
#include "SmtpSink.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

namespace {

using halvdirtest::HalvdirProcess;
using halvdirtest::SmtpSink;
using testsupport::HalvdirServer;

std::vector<std::string> MailArguments(const SmtpSink& sink) {
    return {"--smtp", sink.Url(), "--mail-from", "directory@example.org"};
}

std::string Invite(const HalvdirProcess& directory, const std::string& recipient,
                   const std::string& name = "Ann%20Lee") {
    return directory
        .Get("/cgi-bin/notify_mail?ann@example.org+" + recipient + "+Drovick+" + name +
             "+http%3A%2F%2Fexample.org%2Fget+155")
        .body;
}

class MailDelivery : public testing::Test {
protected:
    // Quick retries and polls, so that a late mail server is tried again soon.
    void SetUp() override { setenv("HALVDIR_MAIL_RETRY_SECONDS", "1", 1); }
    void TearDown() override { unsetenv("HALVDIR_MAIL_RETRY_SECONDS"); }
};

TEST_F(MailDelivery, EachInvitationIsMailedOnceAndNamesBeyondAsciiAreEncoded) {
    SmtpSink sink;
    ASSERT_TRUE(sink.Start());
    HalvdirProcess directory(MailArguments(sink));
    ASSERT_TRUE(directory.Started()) << directory.Output();
    EXPECT_EQ(Invite(directory, "bob@example.org"), "Success");
    EXPECT_EQ(Invite(directory, "carol@example.org", "Zo%C3%AB"), "Success");
    // A name that would add a header never reaches the outbox.
    EXPECT_EQ(directory
                  .Get("/cgi-bin/notify_mail?ann@example.org+dan@example.org+Drovick+"
                       "Ann%0D%0ABcc:%20eve@example.org+url+155")
                  .status,
              400);
    ASSERT_TRUE(sink.WaitForMails(2, std::chrono::seconds(20))) << directory.Output();
    // Several polls later nothing was sent again.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto mails = sink.Mails();
    ASSERT_EQ(mails.size(), 2u) << directory.Output();
    std::set<std::string> recipients;
    for (const auto& mail : mails) {
        recipients.insert(mail.recipients.at(0));
        EXPECT_EQ(mail.data.find("Bcc:"), std::string::npos);
    }
    EXPECT_EQ(recipients, (std::set<std::string>{"<bob@example.org>", "<carol@example.org>"}));
    std::string zoe;
    for (const auto& mail : mails)
        if (mail.recipients.at(0) == "<carol@example.org>")
            zoe = mail.data;
    // "Zoë invites you to Drovick" as one encoded word.
    EXPECT_NE(zoe.find("Subject: =?UTF-8?B?Wm/DqyBpbnZpdGVzIHlvdSB0byBEcm92aWNr?=\r\n"),
              std::string::npos)
        << zoe;
    EXPECT_NE(zoe.find("http://example.org/get"), std::string::npos);
    // The outbox lists what it always listed.
    EXPECT_NE(directory.Admin({"outbox"}).output.find("bob@example.org"), std::string::npos);

    // A directory started again sends nothing that went out already.
    directory.Stop();
    ASSERT_TRUE(directory.Start());
    EXPECT_EQ(Invite(directory, "erin@example.org"), "Success");
    ASSERT_TRUE(sink.WaitForMails(3, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sink.Mails().size(), 3u);
}

TEST_F(MailDelivery, AMailServerDownAtFirstGetsTheInvitationOnceItComesUp) {
    const int port = SmtpSink::FreePort();
    HalvdirProcess directory({"--smtp", "smtp://127.0.0.1:" + std::to_string(port), "--mail-from",
                              "directory@example.org"});
    ASSERT_TRUE(directory.Started()) << directory.Output();
    EXPECT_EQ(Invite(directory, "bob@example.org"), "Success");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return directory.Output().find("not sent, next try in") != std::string::npos; },
        std::chrono::seconds(20)))
        << directory.Output();
    SmtpSink sink;
    ASSERT_TRUE(sink.Start(port));
    ASSERT_TRUE(sink.WaitForMails(1, std::chrono::seconds(30))) << directory.Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sink.Mails().size(), 1u);
}

TEST(MailOptions, ServeRefusesIncompleteOrUnsafeMailOptions) {
    testsupport::TempDir folder;
    auto serve = [&](std::vector<std::string> options) {
        std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:1", "--db",
                                           (folder.Path() / "d.db").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        testsupport::ChildProcess halvdir(testsupport::BuildBin("halvdir"), arguments);
        int code = halvdir.Wait(std::chrono::seconds(20));
        return std::make_pair(code, halvdir.Output());
    };
    auto [code, output] = serve({"--smtp", "smtp://127.0.0.1:25"});
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("--mail-from"), std::string::npos) << output;
    std::tie(code, output) =
        serve({"--smtp", "smtp://user:secret@127.0.0.1:25", "--mail-from", "d@example.org"});
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("takes no login"), std::string::npos) << output;
    std::tie(code, output) = serve({"--smtp", "smtp://127.0.0.1:25", "--mail-from", "d@example.org",
                                    "--smtp-user", "directory"});
    EXPECT_EQ(code, 2) << "a login without a password";
    std::tie(code, output) =
        serve({"--smtp", "http://127.0.0.1:25", "--mail-from", "d@example.org"});
    EXPECT_EQ(code, 2);
    std::tie(code, output) = serve({"--mail-from", "d@example.org"});
    EXPECT_EQ(code, 2);
}

} // namespace
