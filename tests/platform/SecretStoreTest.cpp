/*
 * Runs SecretStore against real key files in temporary folders. Protect turns a secret into text
 * with the prefix "enc1:" and makes or replaces the key file when it finds none fit for use;
 * Unprotect turns that text back with the key then on disk. Most tests protect something, change
 * the key, the text or the link, and then check both the result and the files. The shared fixture
 * starts without a key, so the first Protect of a non-empty secret creates it.
 */
#include "platform/SecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/TempDir.h"

namespace {

// Looks at the entry itself: lstat does not follow a link, unlike the check below.
unsigned Mode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Through a link, the file it points at.
bool IsTrustedKeyFile(const std::string& path)
{
    // Describes the state Protect has to leave: a regular file of exactly 32 bytes with mode 0600,
    // owned by the effective user. A wider mode fails, and so does a stricter one.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600 &&
           info.st_size == 32 && info.st_uid == geteuid();
}

class SecretStoreTest : public testing::Test {
protected:
    // The order of these members matters: keyPath is built from folder and store from keyPath, and
    // members are initialised as declared.
    TempDir folder;
    std::string keyPath = folder / "Marovinde.key";
    SecretStore store{keyPath};
};

TEST_F(SecretStoreTest, ProtectsAndOpensWithAPrivateKeyMadeOnFirstUse)
{
    // Constructing the store does not touch the disk; the key appears with the first Protect.
    EXPECT_FALSE(PathExists(keyPath));
    const auto stored = store.Protect("pässwörd 秘密");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->starts_with("enc1:"));
    EXPECT_EQ(stored->find("pässwörd"), std::string::npos);
    EXPECT_EQ(store.Unprotect(*stored), "pässwörd 秘密");
    EXPECT_TRUE(IsTrustedKeyFile(keyPath));

    // A fresh nonce each time; the key stays.
    const std::string key = ReadFile(keyPath);
    const auto again = store.Protect("pässwörd 秘密");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *stored);
    EXPECT_EQ(ReadFile(keyPath), key);
    // A new store has no memory of the first, so the value opens with nothing but the key on disk.
    EXPECT_EQ(SecretStore(keyPath).Unprotect(*stored), "pässwörd 秘密");
}

TEST_F(SecretStoreTest, EmptySecretIsStoredEmptyWithoutAKey)
{
    // Empty maps to empty in both directions, without the prefix, so an account without a password
    // never causes a key file to be made.
    EXPECT_EQ(store.Protect(""), std::optional<std::string>(""));
    EXPECT_EQ(store.Unprotect(""), std::optional<std::string>(""));
    EXPECT_FALSE(PathExists(keyPath));
}

TEST_F(SecretStoreTest, KeyFolderIsMadePrivate)
{
    const std::string nested = folder / "config/Marovinde.key";
    ASSERT_TRUE(SecretStore(nested).Protect("x").has_value());
    EXPECT_EQ(Mode(folder / "config"), 0700u);
    EXPECT_TRUE(IsTrustedKeyFile(nested));
}

TEST_F(SecretStoreTest, NoKeyCanBeMadeGivesNothingToStore)
{
    WriteFile(folder / "plain", "x");
    // With a regular file in place of the key's folder, Protect returns nullopt and does not fall
    // back to handing the secret back as plain text.
    EXPECT_EQ(SecretStore(folder / "plain/Marovinde.key").Protect("secret"), std::nullopt);
}

// A value without the prefix is a password typed into the file; one with it that does not
// open is nothing: its text must never be sent as a password, nor protected again.
TEST_F(SecretStoreTest, APlainValueIsThePasswordAndAProtectedOneThatDoesNotOpenIsNothing)
{
    const std::string good = *store.Protect("secret");
    std::string flipped = good;
    // Index 10 lies past the five-character prefix. Exchanging one letter for another keeps the
    // text valid base64 of the same length, so the refusal has to come from the content check.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // Sound text, but made with a key of its own, so only the key is wrong.
    const std::string otherKey = *SecretStore(folder / "other.key").Protect("secret");

    // The prefix is matched by case: "ENC1:" counts as plain text and comes back whole, prefix
    // included. Once "enc1:" matches, every failure gives nullopt and never the stored text.
    const struct {
        const char* id;
        std::string stored;
        std::optional<std::string> opened;
    } cases[] = {
        {"plain", "secret", "secret"},
        {"plain_with_spaces", " a b ", " a b "},
        {"prefix_case", "ENC1:" + good.substr(5), "ENC1:" + good.substr(5)},
        {"prefix_only", "enc1:", std::nullopt},
        {"bad_base64", "enc1:!!!!", std::nullopt},
        {"too_short", "enc1:AAAA", std::nullopt},
        {"truncated", good.substr(0, good.size() - 4), std::nullopt},
        {"trailing_text", good + "x", std::nullopt},
        {"flipped_byte", flipped, std::nullopt},
        {"other_key", otherKey, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(store.Unprotect(c.stored), c.opened) << c.id;
}

// The same store wrote the value, yet it can't open it once the file is gone: the key is taken
// from disk at each use and not kept in the object.
TEST_F(SecretStoreTest, MissingKeyOpensNothing)
{
    const std::string stored = *store.Protect("secret");
    ASSERT_EQ(unlink(keyPath.c_str()), 0);
    EXPECT_EQ(store.Unprotect(stored), std::nullopt);
}

struct BadKeyCase {
    const char* id;
    // Runs after a first Protect, so there is a good key to change. A lambda without captures
    // converts to this plain function pointer.
    void (*spoil)(const std::string& keyPath, const std::string& folder);
};

// The lengths 31 and 33 lie on either side of the required 32. "too_long" appends to the real key,
// so its first 32 bytes are still right and it must be refused, not cut to size.
const BadKeyCase kUnusableKeys[] = {
    {"too_short", [](const std::string& key, const std::string&) { WriteFile(key, std::string(31, 'k')); }},
    {"too_long", [](const std::string& key, const std::string&) { WriteFile(key, ReadFile(key) + "k"); }},
    {"empty", [](const std::string& key, const std::string&) { WriteFile(key, ""); }},
    {"fifo",
     [](const std::string& key, const std::string&) {
         // The pipe has the right mode and owner, so only its type is wrong. An ordinary open for
         // reading would wait for a writer, and the test would hang.
         ASSERT_EQ(unlink(key.c_str()), 0);
         ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
     }},
    {"other_owner",
     [](const std::string& key, const std::string&) {
         if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
         ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
     }},
};

class UnusableKey : public SecretStoreTest, public testing::WithParamInterface<BadKeyCase> {};

TEST_P(UnusableKey, IsNeverUsedAndIsReplaced)
{
    const std::string before = *store.Protect("secret");
    GetParam().spoil(keyPath, folder.Path());
    // The skip in "other_owner" returns only from the lambda, so the test has to look for it and
    // leave by itself.
    if (testing::Test::IsSkipped()) return;

    // Checked before the next Protect, which puts a fresh key in place; after that the old value
    // could not open in any case.
    EXPECT_EQ(store.Unprotect(before), std::nullopt);
    const auto after = store.Protect("secret");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(IsTrustedKeyFile(keyPath));
    EXPECT_EQ(store.Unprotect(*after), "secret");
}

INSTANTIATE_TEST_SUITE_P(SecretStore, UnusableKey, testing::ValuesIn(kUnusableKeys),
                         [](const auto& info) { return std::string(info.param.id); });

// A key with too wide a mode but sound content is still good for reading, so stored secrets are
// not lost at once. The next Protect replaces it, and older values stop opening, so a caller must
// open them before it protects anything.
TEST_F(SecretStoreTest, KeyOpenToOthersStillOpensButIsReplaced)
{
    const std::string before = *store.Protect("secret");
    const std::string oldKey = ReadFile(keyPath);
    ASSERT_EQ(chmod(keyPath.c_str(), 0644), 0);

    EXPECT_EQ(store.Unprotect(before), "secret");
    const auto after = store.Protect("secret");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(IsTrustedKeyFile(keyPath));
    EXPECT_NE(ReadFile(keyPath), oldKey);
    EXPECT_EQ(store.Unprotect(*after), "secret");
    EXPECT_EQ(store.Unprotect(before), std::nullopt);  // the exposed key is gone
}

// A dotfile manager keeps the key elsewhere and a link in its place.
class LinkedKey : public SecretStoreTest {
protected:
    void SetUp() override
    {
        MakeDirs(folder / "dotfiles");
        // The target is resolved from the link's own folder. It doesn't exist yet, so each test
        // starts with a dangling link into an existing folder.
        ASSERT_EQ(symlink("dotfiles/Marovinde.key", keyPath.c_str()), 0);
    }
    bool LinkStays() const
    {
        struct stat info {};
        return lstat(keyPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    std::string target = folder / "dotfiles/Marovinde.key";
};

TEST_F(LinkedKey, IsMadeAtTheTargetUsedThroughTheLinkAndReplacedThere)
{
    // No key yet: the first one is made where the link points.
    const auto stored = store.Protect("secret");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(LinkStays());
    EXPECT_TRUE(IsTrustedKeyFile(target));
    EXPECT_EQ(store.Unprotect(*stored), "secret");

    // An exposed key still opens what it protected, and its fresh successor takes its place
    // in its own folder; the link stays.
    const std::string oldKey = ReadFile(target);
    // Group read alone is enough to have the key replaced at the next Protect.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    EXPECT_EQ(store.Unprotect(*stored), "secret");
    const auto again = store.Protect("secret");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(LinkStays());
    EXPECT_TRUE(IsTrustedKeyFile(target));
    EXPECT_NE(ReadFile(target), oldKey);
    EXPECT_EQ(store.Unprotect(*again), "secret");
}

TEST_F(LinkedKey, ToAFileOfAnotherUserIsNeitherUsedNorWrittenThrough)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    // Made through the direct path, so this is a sound key and only the change of owner below can
    // be the reason for refusing it.
    const std::string stored = *SecretStore(target).Protect("secret");
    const std::string theirs = ReadFile(target);
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);

    EXPECT_EQ(store.Unprotect(stored), std::nullopt);
    // Unlike a foreign file at the key path itself, which is replaced, one behind a link is left
    // alone, and Protect yields nothing.
    EXPECT_EQ(store.Protect("secret"), std::nullopt);
    EXPECT_EQ(ReadFile(target), theirs);
    EXPECT_TRUE(LinkStays());
}

TEST(SecretStore, InstancesStartingTogetherAgreeOnOneKey)
{
    // Whether the two threads really meet while making the key depends on timing, so the race is
    // run 20 times, each in a folder without a key.
    for (int round = 0; round < 20; ++round) {
        TempDir folder;
        const std::string keyPath = folder / "Marovinde.key";
        std::optional<std::string> first;
        std::optional<std::string> second;
        // Each thread has its own store, so the two share nothing but the key file. If one
        // replaced the key the other had just used, that other value would not open below.
        std::thread a([&] { first = SecretStore(keyPath).Protect("one"); });
        std::thread b([&] { second = SecretStore(keyPath).Protect("two"); });
        a.join();
        b.join();
        ASSERT_TRUE(first && second);
        SecretStore store(keyPath);
        EXPECT_EQ(store.Unprotect(*first), "one") << round;
        EXPECT_EQ(store.Unprotect(*second), "two") << round;
    }
}

// The last extension of the file name gives way to ".key". Dots in folder names don't count, as
// "/tmp/x.y/Marovinde" shows, and a leading dot starts no extension, so ".INI" becomes ".INI.key".
TEST(SecretStore, KeyPathStandsBesideTheProfile)
{
    EXPECT_EQ(SecretKeyPathFor("/home/u/.config/Marovinde.INI"), "/home/u/.config/Marovinde.key");
    EXPECT_EQ(SecretKeyPathFor("/tmp/x.y/Marovinde"), "/tmp/x.y/Marovinde.key");
    EXPECT_EQ(SecretKeyPathFor("Marovinde.INI"), "Marovinde.key");
    EXPECT_EQ(SecretKeyPathFor("/tmp/.INI"), "/tmp/.INI.key");
    // Never the profile itself.
    EXPECT_EQ(SecretKeyPathFor("/srv/backup.key"), "/srv/backup.key.key");
}

}  // namespace
