// halvdir on a PostgreSQL server of the test's own: several instances on one
// database answering as one directory, a server that goes away and comes
// back, and a refused login at start.

#include "PostgresInstances.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using halvdirtest::HalvdirProcess;
using halvdirtest::kLimit;
using halvdirtest::NewId;
using halvdirtest::PostgresInstances;
using testsupport::ChildProcess;

TEST_F(PostgresInstances, InstancesStartingTogetherCreateTheTablesOnce) {
    std::vector<std::unique_ptr<ChildProcess>> commands;
    for (int i = 0; i < 4; ++i)
        commands.push_back(std::make_unique<ChildProcess>(
            testsupport::BuildBin("halvdir"), std::vector<std::string>{"users", "--db", m_uri}));
    for (auto& command : commands)
        EXPECT_EQ(command->Wait(kLimit), 0) << command->Output();
    EXPECT_EQ(m_server->Sql(m_database, "SELECT version FROM schema_version").output, "2\n");
}

TEST_F(PostgresInstances, TwoInstancesOnOneDatabaseAnswerAsOneDirectory) {
    auto one = Instance();
    auto two = Instance();
    ASSERT_TRUE(one->Started()) << one->Output();
    ASSERT_TRUE(two->Started()) << two->Output();

    // Registrations split between the instances draw from one sequence.
    constexpr int kClients = 200;
    std::vector<int> ids(kClients, -1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            ids[static_cast<size_t>(i)] = NewId((i % 2 ? *one : *two).Get("/cgi-bin/registerid"));
        });
    for (auto& client : clients)
        client.join();
    std::set<int> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients));
    EXPECT_GE(*distinct.begin(), 1);

    // A password stored through one is the password at the other.
    const std::string id = std::to_string(ids[0]);
    ASSERT_EQ(one->Get("/cgi-bin/updateinfo?" + id + "+Ann+ann@example.org+Secret").body,
              "Result: 1\n");
    EXPECT_EQ(two->Get("/cgi-bin/checkpassword?" + id + "+secret").body, "Match\n");
    EXPECT_EQ(two->Get("/cgi-bin/checkpassword?" + id + "+other").body, "NoMatch\n");
    EXPECT_EQ(two->Get("/cgi-bin/lookupid?ann@example.org").body, "ID: " + id + "\n");
    // An address stored through either is the answer of the other at once.
    ASSERT_EQ(two->Get("/cgi-bin/updateip?" + id + "+127.3.0.1+Secret").body, "Result: 1\n");
    EXPECT_EQ(one->Get("/cgi-bin/lookupip?" + id).body, "IP: 127.3.0.1\n");
    ASSERT_EQ(one->Get("/cgi-bin/updateip?" + id + "+127.3.0.2+Secret").body, "Result: 1\n");
    EXPECT_EQ(two->Get("/cgi-bin/lookupip?" + id).body, "IP: 127.3.0.2\n");
    EXPECT_EQ(two->Get("/cgi-bin/updateip?" + id + "+127.3.0.9+wrong").body, "Result: 2\n");
    EXPECT_EQ(one->Get("/cgi-bin/lookupip?" + id).body, "IP: 127.3.0.2\n");
}

TEST_F(PostgresInstances, ADatabaseThatGoesAwayGivesErrorsThenServesAgainWithoutRestart) {
    auto directory = Instance();
    ASSERT_TRUE(directory->Started()) << directory->Output();
    const int id = NewId(directory->Get("/cgi-bin/registerid"));
    ASSERT_GT(id, 0);

    ASSERT_TRUE(m_server->Stop());
    auto refused = directory->Get("/cgi-bin/registerid");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Error: storage failure\n");
    EXPECT_EQ(directory->Get("/cgi-bin/lookupip?" + std::to_string(id)).status, 500);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return directory->Output().find("halvdir: lost the database") != std::string::npos; },
        kLimit));

    ASSERT_TRUE(m_server->Start());
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return NewId(directory->Get("/cgi-bin/registerid")) > id; }, kLimit));
    EXPECT_EQ(directory->Get("/cgi-bin/lookupip?" + std::to_string(id)).body, "IP: 0.0.0.0\n");
    EXPECT_NE(directory->Output().find("halvdir: the database is reachable again"),
              std::string::npos);
    EXPECT_TRUE(directory->Running());
}

TEST_F(PostgresInstances, AWrongPasswordFailsAtStartWithoutShowingIt) {
    ChildProcess serve(testsupport::BuildBin("halvdir"),
                       {"serve", "--listen",
                        "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()), "--db",
                        m_server->Uri(m_database, "not-the-password")});
    EXPECT_EQ(serve.Wait(kLimit), 1);
    const std::string output = serve.Output();
    EXPECT_NE(output.find("halvdir: cannot open postgresql://postgres:***@127.0.0.1:"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("password authentication failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("not-the-password"), std::string::npos) << output;
}

} // namespace
