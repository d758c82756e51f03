// The password hash, the in-memory users and the memory of matched
// passwords, without a server.

#include "directory/PasswordHash.h"
#include "directory/Postgres.h"
#include "directory/UserCache.h"
#include "directory/VerifiedPasswords.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using halvdir::PasswordHash;
using halvdir::UserCache;

TEST(PasswordHash, MatchesTheSamePasswordInAnyCaseOnly) {
    auto stored = PasswordHash::Make("Open Sesame", 1000);
    EXPECT_TRUE(stored.Matches("Open Sesame"));
    EXPECT_TRUE(stored.Matches("open sesame"));
    EXPECT_TRUE(stored.Matches("OPEN SESAME"));
    EXPECT_FALSE(stored.Matches("Open Sesame "));
    EXPECT_FALSE(stored.Matches("Open"));
    EXPECT_FALSE(stored.Matches(""));
}

TEST(PasswordHash, SaltsDifferAndDamagedRecordsNeverMatch) {
    auto first = PasswordHash::Make("pw", 1000);
    auto second = PasswordHash::Make("pw", 1000);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
    EXPECT_EQ(first.hash.size(), 32u);

    auto shortHash = first;
    shortHash.hash.pop_back();
    EXPECT_FALSE(shortHash.Matches("pw"));
    auto noIterations = first;
    noIterations.iterations = 0;
    EXPECT_FALSE(noIterations.Matches("pw"));
    auto otherCount = first;
    otherCount.iterations = 1001;
    EXPECT_FALSE(otherCount.Matches("pw"));
    auto flipped = first;
    flipped.hash[5] ^= 1;
    EXPECT_FALSE(flipped.Matches("pw"));
    EXPECT_FALSE(PasswordHash{}.Matches("pw"));
}

TEST(UserCache, EmailIndexFollowsProfileChanges) {
    UserCache cache;
    cache.Put(1, {});
    cache.Put(2, {"Bob", "bob@example.org", "127.0.0.3"});
    EXPECT_FALSE(cache.FindEmail(""));
    EXPECT_EQ(cache.FindEmail("bob@example.org"), 2);
    EXPECT_EQ(cache.Find(1)->ip, "0.0.0.0");

    cache.SetProfile(1, "Ann", "ann@example.org");
    EXPECT_EQ(cache.FindEmail("ann@example.org"), 1);
    cache.SetProfile(1, "Ann", "ann.new@example.org");
    EXPECT_FALSE(cache.FindEmail("ann@example.org"));
    EXPECT_EQ(cache.FindEmail("ann.new@example.org"), 1);

    // Replacing a whole entry drops its old address from the index too.
    cache.Put(2, {"Robert", "robert@example.org", "127.0.0.4"});
    EXPECT_FALSE(cache.FindEmail("bob@example.org"));
    EXPECT_EQ(cache.Find(2)->name, "Robert");
    EXPECT_EQ(cache.Ip(2), "127.0.0.4");
}

TEST(UserCache, UnknownIdsAreLeftAlone) {
    UserCache cache;
    cache.SetIp(9, "127.0.0.9");
    cache.SetProfile(9, "Nobody", "nobody@example.org");
    EXPECT_FALSE(cache.Ip(9));
    EXPECT_FALSE(cache.Find(9));
    EXPECT_FALSE(cache.FindEmail("nobody@example.org"));
}

TEST(VerifiedPasswords, RemembersOneMatchPerUserAndNothingElse) {
    const std::vector<unsigned char> kStored{1, 2, 3, 4};
    halvdir::VerifiedPasswords verified;
    EXPECT_FALSE(verified.Knows(1, kStored, "Open Sesame"));
    verified.Remember(1, kStored, "Open Sesame");
    EXPECT_TRUE(verified.Knows(1, kStored, "open sesame"));
    EXPECT_FALSE(verified.Knows(1, kStored, "Open Sesame "));
    EXPECT_FALSE(verified.Knows(1, kStored, ""));
    EXPECT_FALSE(verified.Knows(2, kStored, "Open Sesame"));
    // Another memory draws another key: nothing carries over between runs.
    halvdir::VerifiedPasswords other;
    EXPECT_FALSE(other.Knows(1, kStored, "Open Sesame"));
    verified.Remember(1, kStored, "second");
    EXPECT_TRUE(verified.Knows(1, kStored, "second"));
    EXPECT_FALSE(verified.Knows(1, kStored, "Open Sesame"));
}

TEST(VerifiedPasswords, AMatchHoldsOnlyForTheHashItWasCheckedAgainst) {
    // Another process sharing the database stored a new hash for the user:
    // the remembered match must not let the old password through.
    const std::vector<unsigned char> before{1, 2, 3, 4};
    const std::vector<unsigned char> after{1, 2, 3, 5};
    halvdir::VerifiedPasswords verified;
    verified.Remember(7, before, "Open Sesame");
    EXPECT_TRUE(verified.Knows(7, before, "Open Sesame"));
    EXPECT_FALSE(verified.Knows(7, after, "Open Sesame"));
    // The hash and the password are not simply run together.
    EXPECT_FALSE(verified.Knows(7, std::vector<unsigned char>{1, 2, 3}, "\x04Open Sesame"));
}

TEST(WithoutPassword, HidesThePasswordWhereverTheLocationCarriesIt) {
    using halvdir::WithoutPassword;
    EXPECT_EQ(WithoutPassword("postgresql://dir:s3cr%40t@db.example.org:5432/directory"),
              "postgresql://dir:***@db.example.org:5432/directory");
    EXPECT_EQ(WithoutPassword("postgresql://db/directory?user=dir&password=s3cret&sslmode=require"),
              "postgresql://db/directory?user=dir&password=***&sslmode=require");
    EXPECT_EQ(WithoutPassword("postgresql:///directory?password=s3cret"),
              "postgresql:///directory?password=***");
    // Nothing to hide: a user without password, an '@' in a parameter, a file.
    EXPECT_EQ(WithoutPassword("postgresql://dir@db/directory"), "postgresql://dir@db/directory");
    EXPECT_EQ(WithoutPassword("postgresql://db/d?application_name=a:b@c"),
              "postgresql://db/d?application_name=a:b@c");
    EXPECT_EQ(WithoutPassword("/var/lib/halvdir/directory.db"), "/var/lib/halvdir/directory.db");
}

} // namespace
