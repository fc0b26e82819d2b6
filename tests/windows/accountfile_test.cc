/*
 * Tests how a queue of accounts is saved to and loaded from a DES-enciphered file behind a 16-byte
 * header. The fixture gives each test a fresh temporary folder and helpers that write raw bytes,
 * encipher a chosen plaintext behind a header, or decipher what is on disk, so a test can check
 * both the stored bytes and what loading yields. Loading appends to the caller's queue. Files that
 * cannot be deciphered or parsed are logged and deleted, while parseable JSON without a usable
 * list is kept. Saving creates private folders and files, deletes the file for an empty list, and
 * leaves the old file whole when writing fails.
 */
#include "src/windows/accountfile.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows/log_capture.h"

// Readable failures; these are test accounts, not secrets.
void PrintTo(const AccountEntry& entry, std::ostream* os) {
  *os << "{" << entry.name << ", " << entry.passwd << "}";
}

namespace {

namespace fs = std::filesystem;
using Accounts = std::deque<AccountEntry>;
using Bytes = std::vector<uint8_t>;

// Has the shape BuildAccountKey produces, as the last test checks: a login name, '#', then 32
// uppercase hex digits.
const std::string kKeyText = "pilot#0123456789ABCDEF0123456789ABCDEF";

class AccountFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "accountfile.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / kAccountFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Bytes ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFile(const Bytes& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // A file as the program writes it, around a plaintext of the test's choosing.
  void WriteEnciphered(const std::string& plain, const std::string& key_text = kKeyText) const {
    uint8_t key[kDesKeySize];
    ASSERT_TRUE(AccountCipherKey(key_text, key));
    // The eight spare bytes give DesEncrypt room for a padding block, and the resize below trims
    // to the length it reports. Only the magic is filled in and bytes 8 to 15 stay zero, which is
    // acceptable because the reader ignores the header.
    Bytes file(16 + plain.size() + 8, 0);
    std::memcpy(file.data(), kAccountFileMagic, 8);
    int len = 0;
    DesEncrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()), key,
               file.data() + 16, &len);
    file.resize(16 + static_cast<size_t>(len));
    WriteFile(file);
  }
  // The deciphered body of the file on disk.
  std::string Plaintext() const {
    const Bytes file = ReadFile();
    // A file shorter than the header would make the body size below negative, so it yields an
    // empty string instead.
    if (file.size() < 16) return std::string();
    uint8_t key[kDesKeySize];
    EXPECT_TRUE(AccountCipherKey(kKeyText, key));
    Bytes plain(file.size() - 16);
    int len = 0;
    // `len` comes back as the deciphered length, which can be shorter than the body once padding
    // is dropped.
    DesDecrypt(file.data() + 16, static_cast<int>(plain.size()), key, plain.data(), &len);
    return std::string(plain.begin(), plain.begin() + len);
  }
  Accounts Load(const std::string& key_text = kKeyText) const {
    Accounts accounts;
    LoadAccounts(path_, key_text, &accounts);
    return accounts;
  }
  bool Exists() const { return fs::exists(path_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(AccountFileTest, SavedAccountsReadBackFrontFirstAfterWhatTheQueueHeld) {
  // The second password holds a quote and a backslash, so the expected text checks JSON escaping.
  const Accounts saved = {{"alice@east", "secret-one"}, {"bob@west", "p\"w\\d"}};
  windows_test::LogCapture log;
  ASSERT_TRUE(SaveAccounts(path_, kKeyText, saved));

  EXPECT_EQ(Plaintext(),
            "{\n"
            "   \"vxaccount\" : [\n"
            "      {\n"
            "         \"name\" : \"alice@east\",\n"
            "         \"passwd\" : \"secret-one\"\n"
            "      },\n"
            "      {\n"
            "         \"name\" : \"bob@west\",\n"
            "         \"passwd\" : \"p\\\"w\\\\d\"\n"
            "      }\n"
            "   ]\n"
            "}\n");

  // The entry already in the queue stays first and the file's entries follow in saved order:
  // loading appends and never replaces.
  Accounts loaded = {{"kept@zone", "already-here"}};
  LoadAccounts(path_, kKeyText, &loaded);
  const Accounts expected = {{"kept@zone", "already-here"}, saved[0], saved[1]};
  EXPECT_EQ(loaded, expected);

  // The password is neither in the file nor in the log.
  const Bytes file = ReadFile();
  // Neither the enciphered file nor any log line may contain the password text.
  EXPECT_EQ(std::string(file.begin(), file.end()).find("secret-one"), std::string::npos);
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(AccountFileTest, HeaderDescribesTheFileAndTheReaderIgnoresIt) {
  const Accounts saved = {{"a@z", "111111"}, {"b@z", "222222"}, {"c@z", "333333"}};
  // The save time in the header must fall between these two readings of the clock.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_TRUE(SaveAccounts(path_, kKeyText, saved));
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

  Bytes file = ReadFile();
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "Mardolex");
  EXPECT_EQ(file[8], 3);
  EXPECT_EQ(file[9], 1);
  // Bytes 10 and 11 hold the total file size, header included, low byte first.
  EXPECT_EQ(file[10] | (file[11] << 8), static_cast<int>(file.size()));
  const uint32_t saved_at =
      file[12] | (file[13] << 8) | (file[14] << 16) | (static_cast<uint32_t>(file[15]) << 24);
  EXPECT_GE(saved_at, before);
  EXPECT_LE(saved_at, after);
  // The body is whole 8-byte DES blocks.
  EXPECT_EQ((file.size() - 16) % 8, 0u);

  // Flipping every header byte must not change what loads, which shows the reader skips the first
  // 16 bytes unchecked.
  for (int i = 0; i < 16; ++i) file[static_cast<size_t>(i)] ^= 0xA5;
  WriteFile(file);
  EXPECT_EQ(Load(), saved);
}

// Count and length keep only their low bits; a list past either limit still reads back whole.
TEST_F(AccountFileTest, LongListWrapsTheHeaderCountsButReadsBackWhole) {
  Accounts saved;
  // 300 entries with 250-character passwords push the file past 65536 bytes, so byte 8 holds 300 %
  // 256 = 44 and the length field wraps too.
  for (int i = 0; i < 300; ++i)
    saved.push_back({"user" + std::to_string(i) + "@zone", std::string(250, 'a' + i % 26)});
  ASSERT_TRUE(SaveAccounts(path_, kKeyText, saved));

  const Bytes file = ReadFile();
  ASSERT_GT(file.size(), 65536u);
  EXPECT_EQ(file[8], 300 % 256);
  EXPECT_EQ(file[10] | (file[11] << 8), static_cast<int>(file.size() % 65536));
  EXPECT_EQ(Load(), saved);
}

// A plaintext that fills its last block goes unpadded; its final line break keeps it from looking
// padded when it is read back.
TEST_F(AccountFileTest, WholeBlockPlaintextIsStoredAndReadWhole) {
  int found = 0;
  // Passwords of 6 to 13 characters give eight plaintexts whose lengths rise one at a time, so
  // exactly one of them is a multiple of 8.
  for (int n = 1; n <= 8; ++n) {
    const Accounts saved = {{"op@zone", std::string(static_cast<size_t>(5 + n), 'x')}};
    ASSERT_TRUE(SaveAccounts(path_, kKeyText, saved));
    const std::string text = Plaintext();
    if (text.size() % 8 != 0) continue;
    ++found;
    // For that length no padding block is added: the file is exactly the header plus the text.
    EXPECT_EQ(ReadFile().size(), 16 + text.size());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(Load(), saved);
  }
  EXPECT_EQ(found, 1);
}

TEST_F(AccountFileTest, NoAccountsMeansNoFile) {
  ASSERT_TRUE(SaveAccounts(path_, kKeyText, {{"a@z", "123456"}}));
  ASSERT_TRUE(Exists());
  // Saving an empty list deletes the file and still returns true when there is no file to delete.
  EXPECT_TRUE(SaveAccounts(path_, kKeyText, {}));
  EXPECT_FALSE(Exists());
  EXPECT_TRUE(SaveAccounts(path_, kKeyText, {}));
  EXPECT_FALSE(Exists());
}

TEST_F(AccountFileTest, UnusableFilesAreReportedAndDeletedOrKept) {
  struct Case {
    const char* name;
    std::vector<uint8_t> raw;  // written as it is when `plain` is null
    const char* plain;         // enciphered behind a header otherwise
    const char* log;
    bool kept;
  } cases[] = {
      {"shorter than the header", Bytes(10, 'M'), nullptr, "Local Account Decrypt Error ", false},
      {"header only", Bytes(16, 'M'), nullptr, "Local Account Decrypt Error ", false},
      {"body not whole blocks", Bytes(16 + 12, 'M'), nullptr, "Local Account Decrypt Error ",
       false},
      {"not JSON", {}, "vxaccount=alice", "Local Account Json Parse Error ", false},
      {"no account list", {}, "{\"other\": []}\n", nullptr, true},
      {"list not an array",
       {},
       "{\"vxaccount\": {\"name\": \"a@z\", \"passwd\": \"1\"}}\n",
       nullptr,
       true},
      {"root not an object", {}, "[1, 2]\n", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plain)
      WriteEnciphered(c.plain);
    else
      WriteFile(c.raw);
    windows_test::LogCapture log;
    // The queue starts with one entry, and its size staying 1 shows that no case appends anything.
    Accounts accounts = {{"kept@zone", "123456"}};
    LoadAccounts(path_, kKeyText, &accounts);
    EXPECT_EQ(accounts.size(), 1u);
    if (c.log) {
      EXPECT_EQ(log.Count(c.log), 1u);
    } else {
      // The shared prefix catches any account-file message, so the kept cases log nothing at all.
      EXPECT_EQ(log.Count("Local Account"), 0u);
    }
    EXPECT_EQ(Exists(), c.kept);
  }
}

TEST_F(AccountFileTest, MissingFileLeavesTheQueueAndCreatesNothing) {
  windows_test::LogCapture log;
  Accounts accounts = {{"kept@zone", "123456"}};
  LoadAccounts(path_, kKeyText, &accounts);
  EXPECT_EQ(accounts.size(), 1u);
  // A missing file logs once and the load creates nothing in its place.
  EXPECT_EQ(log.Count("Local Account File NotFound "), 1u);
  EXPECT_FALSE(Exists());
}

TEST_F(AccountFileTest, ElementsWithoutNameOrPasswordAreSkipped) {
  // Skipped: an empty name or password, a missing key, a null password, and an element that is not
  // an object. The reader must accept the comment inside the array, since the entries after it
  // still load.
  WriteEnciphered(
      "{\"vxaccount\": [\n"
      "  {\"name\": \"a@z\", \"passwd\": \"first\"},\n"
      "  {\"name\": \"\", \"passwd\": \"x\"},\n"
      "  {\"name\": \"b@z\", \"passwd\": \"\"},\n"
      "  {\"name\": \"c@z\"},\n"
      "  {\"passwd\": \"y\"},\n"
      "  {\"name\": \"d@z\", \"passwd\": null},\n"
      "  \"e@z\",\n"
      "  /* numbers and booleans are read as their text */\n"
      "  {\"name\": 1234, \"passwd\": true},\n"
      "  {\"name\": \"f@z\", \"passwd\": \"last\"}\n"
      "]}\n");
  // Non-string values become their text: 1234 gives "1234" and true gives "true".
  const Accounts expected = {{"a@z", "first"}, {"1234", "true"}, {"f@z", "last"}};
  EXPECT_EQ(Load(), expected);
  EXPECT_TRUE(Exists());
}

// The cipher key takes every byte of the key text: a login name of eight or more letters does not
// make the file readable on another machine or under another name that begins the same.
TEST_F(AccountFileTest, FileOfAnotherMachineOrUserIsDeleted) {
  // Both other key texts share this one's first thirteen characters, so the tests fail unless
  // bytes past that point reach the cipher key.
  const std::string mine = "longusername#0123456789ABCDEF0123456789ABCDEF";
  const struct {
    const char* name;
    std::string key_text;
  } others[] = {
      {"other machine", "longusername#FEDCBA9876543210FEDCBA9876543210"},
      {"other user", "longusername2#0123456789ABCDEF0123456789ABCDEF"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.name);
    ASSERT_TRUE(SaveAccounts(path_, mine, {{"a@z", "123456"}}));
    windows_test::LogCapture log;
    EXPECT_TRUE(Load(other.key_text).empty());
    // A wrong key either breaks the padding or deciphers to garbage, so exactly one of the two
    // messages appears, and the file is deleted either way.
    EXPECT_EQ(
        log.Count("Local Account Json Parse Error ") + log.Count("Local Account Decrypt Error "),
        1u);
    EXPECT_FALSE(Exists());
  }
}

TEST_F(AccountFileTest, SaveMakesAPrivateFolderAndFile) {
  const fs::path nested = dir_ / "data" / "Brenmor";
  const std::string path = (nested / kAccountFileName).string();
  ASSERT_TRUE(SaveAccounts(path, kKeyText, {{"a@z", "123456"}}));

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file left readable by others is replaced by a private one.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(SaveAccounts(path, kKeyText, {{"b@z", "654321"}}));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1);
}

TEST_F(AccountFileTest, FailedSaveKeepsThePreviousFileWhole) {
  const Accounts old_list = {{"a@z", "123456"}};
  ASSERT_TRUE(SaveAccounts(path_, kKeyText, old_list));

  // Writes beyond 40 bytes fail (the signal that would end the process is ignored).
  struct rlimit saved_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  struct sigaction ignore {
  }, saved_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved_action), 0);
  struct rlimit small = saved_limit;
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  windows_test::LogCapture log;
  const bool saved = SaveAccounts(path_, kKeyText, {{"b@z", "a-longer-password"}, old_list[0]});

  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(log.Count("Local Account File Save Error "), 1u);
  EXPECT_EQ(Load(), old_list);
  // The folder still holds only the one file, so the failed save leaves nothing partly written
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AccountFileTest, SaveIntoAPlaceThatCannotHoldTheFileFails) {
  // A folder at the file's path makes the save fail, and that folder must survive unchanged.
  fs::create_directory(path_);  // a folder where the file should be
  windows_test::LogCapture log;
  EXPECT_FALSE(SaveAccounts(path_, kKeyText, {{"a@z", "123456"}}));
  EXPECT_EQ(log.Count("Local Account File Save Error "), 1u);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // Here the parent path is a regular file, so the file's folder cannot be created.
  const std::string under_a_file = (dir_ / "plain" / kAccountFileName).string();
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(SaveAccounts(under_a_file, kKeyText, {{"a@z", "123456"}}));
}

TEST_F(AccountFileTest, DefaultPathIsInTheProgramsDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved_env = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);

  EXPECT_EQ(AccountFilePath(), (dir_ / "Brenmor" / kAccountFileName).string());
  const Accounts saved = {{"a@z", "123456"}};
  EXPECT_TRUE(SaveAccounts(kKeyText, saved));
  Accounts loaded;
  LoadAccounts(kKeyText, &loaded);
  EXPECT_EQ(loaded, saved);
  EXPECT_TRUE(SaveAccounts(kKeyText, {}));
  EXPECT_FALSE(fs::exists(AccountFilePath()));

  if (old)
    ::setenv("XDG_DATA_HOME", saved_env.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST(AccountKeyTest, LoginNameSeparatorAndMachineId) {
  const char* old = std::getenv("USER");
  const std::string saved_env = old ? old : "";
  ::setenv("USER", "pilot", 1);
  std::string key;
  // USER is restored right after the key is built, before any ASSERT can leave the test early.
  BuildAccountKey(&key);
  if (old)
    ::setenv("USER", saved_env.c_str(), 1);
  else
    ::unsetenv("USER");

  // Six characters for "pilot#", then 32 hex digits.
  ASSERT_EQ(key.size(), 6u + 32u);
  EXPECT_EQ(key.substr(0, 6), "pilot#");
  EXPECT_EQ(key.substr(6).find_first_not_of("0123456789ABCDEF"), std::string::npos);

  uint8_t a[kDesKeySize], b[kDesKeySize];
  ASSERT_TRUE(AccountCipherKey(key, a));
  // Appending one character changes the cipher key, so the key depends on every byte of the text.
  ASSERT_TRUE(AccountCipherKey(key + "x", b));
  EXPECT_NE(std::memcmp(a, b, kDesKeySize), 0);
}

}  // namespace
