// The saved-account file "orvalen.ac": the accounts the operator signed in with (when the
// save-password option was ticked), most recent first, with their passwords, enciphered under a key
// the program builds on each run from the login name and the machine id and never stores.
//
// Layout (little-endian): a 16-byte AccountFileHeader, then the JSON text
//   {"vxaccount": [ {"name": ..., "passwd": ...}, ... ]}
// as jsoncpp's styled writer prints it, enciphered by DesEncrypt. The reader never looks at the
// header: it takes everything behind it as the body.
//
// The file is written atomically (a temporary file beside it, flushed, then renamed over it) with
// mode 0600, and its folder is created with mode 0700 when it is missing. Login window thread only;
// the file is not locked against another instance of the program.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "src/windows/descipher.h"

struct AccountEntry {
  std::string name;    // user@zone, UTF-8
  std::string passwd;  // the password as typed, UTF-8

  bool operator==(const AccountEntry&) const = default;
};

// The header as it lies at the start of the file (written field by field, little-endian).
struct AccountFileHeader {
  char magic[8];         // "Mardolex", no terminating zero
  uint8_t count;         // number of accounts, low 8 bits
  uint8_t version;       // 1
  uint16_t file_length;  // body length + 16, low 16 bits
  uint32_t save_time;    // seconds since 1970-01-01 UTC, low 32 bits
};
static_assert(sizeof(AccountFileHeader) == 16);

constexpr char kAccountFileName[] = "orvalen.ac";
constexpr char kAccountFileMagic[8] = {'M', 'a', 'r', 'd', 'o', 'l', 'e', 'x'};
constexpr uint8_t kAccountFileVersion = 1;
constexpr int kAccountFileHeaderSize = 16;

// The key text: the login name, a '#' and the 32-digit machine id.
void BuildAccountKey(std::string* key_text);

// The 8-byte cipher key of a key text: the first 8 bytes of its SHA-1 digest, so that every byte of
// the login name and of the machine id counts. False when the digest cannot be computed.
bool AccountCipherKey(const std::string& key_text, uint8_t key[kDesKeySize]);

// The program's data folder followed by "orvalen.ac"; the bare file name when there is no data
// folder.
std::string AccountFilePath();

// Appends the file's accounts to the back of `accounts`, in the file's order. A missing file leaves
// `accounts` as it was; a file that cannot be deciphered or parsed is deleted. Elements without a
// non-empty "name" and "passwd" are skipped.
void LoadAccounts(const std::string& key_text, std::deque<AccountEntry>* accounts);
void LoadAccounts(const std::string& path, const std::string& key_text,
                  std::deque<AccountEntry>* accounts);

// Writes `accounts` (front first) to the file, or deletes the file when there are none. False,
// with a warning in the log and the previous file left whole, when the file cannot be written.
bool SaveAccounts(const std::string& key_text, const std::deque<AccountEntry>& accounts);
bool SaveAccounts(const std::string& path, const std::string& key_text,
                  const std::deque<AccountEntry>& accounts);
