/*
 * Reads and writes the enciphered saved-account file. SaveAccounts turns the list into JSON and
 * enciphers it with the key AccountCipherKey derives from the key text BuildAccountKey makes. It
 * then puts the header before the body and replaces the file atomically. LoadAccounts deciphers
 * everything after the header with the same key and parses it back, deleting the file when the
 * result cannot be deciphered or parsed.
 */
#include "src/windows/accountfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include <json/json.h>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/messagedigest.h"
#include "src/common/bytebuffer.h"
#include "src/common/utilities.h"

namespace {

// Creates every missing folder of `dir` (which ends with '/') with mode 0700: the file holds
// passwords, so a folder made for it is the user's alone. Folders that exist are left as they are.
bool MakeFolders(const std::string& dir) {
  // The search starts at 1, so the leading '/' of an absolute path does not yield an empty part:
  // "/home/u/.app/" checks "/home", then "/home/u", then "/home/u/.app". EEXIST is accepted
  // because the folder may appear between stat and mkdir.
  for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    const std::string part = dir.substr(0, pos);
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // The loop skips any part that stat finds, even a plain file, so this last check is what rejects
  // a path that does not end in a folder.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops over short writes and retries on EINTR. A write that returns 0 counts as failure, so the
// loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* data, int len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(len));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<int>(n);
  }
  return true;
}

// Replaces the file at `path` with `bytes` so that a reader (or a crash) sees either the old file
// or the whole new one, never a cut one. The new file is created with mode 0600. Returns 0, or the
// errno of the step that failed.
int WriteFileAtomically(const std::string& path, const ByteBuffer& bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // errno can still be 0 when only the final folder check failed, so ENOTDIR stands in.
  if (!dir.empty() && !MakeFolders(dir)) return errno ? errno : ENOTDIR;

  std::string temp = path + ".XXXXXX";
  // The temporary file lies in the same folder as the target, so the rename stays on one file
  // system.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  bool ok = WriteAll(fd, bytes.data(), bytes.length()) && ::fsync(fd) == 0;
  // WriteAll can fail on a zero-byte write without setting errno, hence the EIO fallback.
  int error = ok ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && !error) error = errno;
  // The rename runs only after write, fsync and close all succeeded. On any failure the temporary
  // file is removed and the old file stays untouched.
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder.
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed does not fail the save, because the replacement has
  // already happened.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

void DeleteAccountFile(const std::string& path) {
  ::unlink(path.c_str());
}

// For example, value 0x1234 with 2 bytes writes 0x34 and then 0x12.
void PutLittleEndian(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void BuildAccountKey(std::string* key_text) {
  // 33 bytes hold the 32 digits and a terminator. Only machine_id_len bytes are appended, so the
  // terminator never enters the key text.
  char machine_id[33] = {};
  int machine_id_len = 0;
  GetMachineId(machine_id, &machine_id_len);
  *key_text = GetLoginUserName();
  *key_text += '#';
  key_text->append(machine_id, static_cast<size_t>(machine_id_len));
}

bool AccountCipherKey(const std::string& key_text, uint8_t key[kDesKeySize]) {
  uint8_t digest[rtc::kSha1DigestLength];
  if (!rtc::Sha1(key_text.data(), key_text.size(), digest)) return false;
  // The key is the first kDesKeySize bytes of the SHA-1 digest.
  std::memcpy(key, digest, kDesKeySize);
  return true;
}

std::string AccountFilePath() {
  return GetAppDataDir() + kAccountFileName;
}

void LoadAccounts(const std::string& key_text, std::deque<AccountEntry>* accounts) {
  LoadAccounts(AccountFilePath(), key_text, accounts);
}

void LoadAccounts(const std::string& path, const std::string& key_text,
                  std::deque<AccountEntry>* accounts) {
  ByteBuffer file;
  // A missing or unreadable file leaves `accounts` as it was.
  if (!file.LoadFile(path)) {
    LOG(LS_INFO) << "Local Account File NotFound ";
    return;
  }
  uint8_t key[kDesKeySize];
  if (!AccountCipherKey(key_text, key)) {
    // Without the key nothing can be told about the file: keep it for the next run.
    LOG(LS_WARNING) << "Local Account Key Error ";
    return;
  }

  // A file no longer than the header gives a body of 0. plain_len then stays 0, and the file is
  // deleted as undecipherable.
  const int body_len =
      file.length() > kAccountFileHeaderSize ? file.length() - kAccountFileHeaderSize : 0;
  std::vector<uint8_t> plain(static_cast<size_t>(body_len));
  int plain_len = 0;
  if (body_len > 0)
    DesDecrypt(file.data() + kAccountFileHeaderSize, body_len, key, plain.data(), &plain_len);
  if (plain_len == 0) {
    LOG(LS_INFO) << "Local Account Decrypt Error ";
    DeleteAccountFile(path);
    return;
  }

  Json::Value root;
  const std::string text(reinterpret_cast<const char*>(plain.data()),
                         static_cast<size_t>(plain_len));
  if (!rtc::ParseJson(text, &root)) {
    LOG(LS_INFO) << "Local Account Json Parse Error ";
    DeleteAccountFile(path);
    return;
  }

  Json::Value list;
  std::vector<Json::Value> elements;
  // A parsed file without a "vxaccount" array adds nothing, and the file is kept.
  if (!rtc::GetValueFromJsonObject(root, "vxaccount", &list) ||
      !rtc::JsonArrayToValueVector(list, &elements))
    return;
  for (const Json::Value& element : elements) {
    AccountEntry entry;
    if (!rtc::GetStringFromJsonObject(element, "name", &entry.name) ||
        !rtc::GetStringFromJsonObject(element, "passwd", &entry.passwd) || entry.name.empty() ||
        entry.passwd.empty())
      continue;
    // Appending in file order, with Save writing front first, means a load after a save gives the
    // same order.
    accounts->push_back(std::move(entry));
  }
}

bool SaveAccounts(const std::string& key_text, const std::deque<AccountEntry>& accounts) {
  return SaveAccounts(AccountFilePath(), key_text, accounts);
}

bool SaveAccounts(const std::string& path, const std::string& key_text,
                  const std::deque<AccountEntry>& accounts) {
  // An empty list deletes the file and returns true whether or not the unlink succeeded.
  if (accounts.empty()) {
    DeleteAccountFile(path);
    return true;
  }

  Json::Value list(Json::arrayValue);
  for (const AccountEntry& entry : accounts) {
    Json::Value item(Json::objectValue);
    item["name"] = entry.name;
    item["passwd"] = entry.passwd;
    list.append(item);
  }
  Json::Value root(Json::objectValue);
  root["vxaccount"] = list;
  const std::string text = Json::StyledWriter().write(root);

  uint8_t key[kDesKeySize];
  if (!AccountCipherKey(key_text, key)) {
    LOG(LS_WARNING) << "Local Account Key Error ";
    return false;
  }
  const int text_len = static_cast<int>(text.size());
  // One extra cipher block leaves room for whatever DesEncrypt adds beyond the text; Erase below
  // trims the buffer to header plus the real body.
  ByteBuffer file(kAccountFileHeaderSize + text_len + kDesBlockSize);
  int body_len = 0;
  DesEncrypt(reinterpret_cast<const uint8_t*>(text.data()), text_len, key,
             file.data() + kAccountFileHeaderSize, &body_len);
  if (body_len == 0) return false;

  uint8_t* header = file.data();
  std::memcpy(header, kAccountFileMagic, sizeof(kAccountFileMagic));
  // Only the low 8 bits of the count are kept, so 300 accounts are recorded as 44.
  header[8] = static_cast<uint8_t>(accounts.size() & 0xFF);
  header[9] = kAccountFileVersion;
  // The length is cut to 16 bits and the save time to 32 bits. The reader checks neither.
  PutLittleEndian(header + 10, static_cast<uint32_t>(body_len + kAccountFileHeaderSize), 2);
  PutLittleEndian(header + 12, static_cast<uint32_t>(std::time(nullptr)), 4);
  file.Erase(kAccountFileHeaderSize + body_len, file.length());

  // WriteFileAtomically returns an errno value, which strerror turns into the logged text.
  if (const int error = WriteFileAtomically(path, file)) {
    LOG(LS_WARNING) << "Local Account File Save Error " << path << ": " << std::strerror(error);
    return false;
  }
  return true;
}
