// Credential digests and the login token. The typed password never leaves the client in the
// clear: it becomes a SHA-1 text (hash_password), which each sign-in hides at fixed positions of a
// fresh random text, the login token. The server link's own body key is the MD5 text of its login
// text (md5_hex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What hash_password appends to the trimmed password before hashing, unless the configuration
// names another suffix. The configuration's member takes its default from here.
inline constexpr char kDefaultPasswordSuffix[] = ".HOLBWIXN";

constexpr int kMd5HexLength = 32;
constexpr int kSha1HexLength = 40;

// Buffer forms. Returns 0 when the bytes are missing or `len` is 0, when neither output is given,
// or when a given output is too small (its capacity is then set to what it needs: 16 or 33 for
// MD5, 20 or 41 for SHA-1). Otherwise writes the raw digest to `digest` when given and the
// lower-case hexadecimal text with a zero to `text` when given, and returns 33 (41) with a text
// output, else 1.
int md5_hex(const void* data, size_t len, uint8_t* digest, int* digest_capacity, char* text,
            int* text_capacity);
int sha1_hex(const void* data, size_t len, uint8_t* digest, int* digest_capacity, char* text,
             int* text_capacity);
// Text forms: the lower-case hexadecimal digest, or an empty text when the bytes are missing or
// `len` is 0.
std::string md5_hex(const void* data, size_t len);
std::string sha1_hex(const void* data, size_t len);

// The password with its leading and trailing spaces removed, followed by `suffix`, as a 40-digit
// SHA-1 text. Returns 40, or 0 for a password that is empty or only spaces (`out` is then left
// alone for an empty password and emptied for a blank one).
int hash_password(const std::string& password, std::string_view suffix, std::string* out);

// The random filler of a login token: 64 to 80 characters of "0"-"9" and "a"-"z" followed by a
// zero, in an area of at least kRandomTextArea bytes. random_text draws from a generator seeded
// with the current second, so two calls within one second give the same text.
constexpr int kRandomTextArea = 81;
void random_text(char* out, int* len);
void random_text_from_seed(unsigned seed, char* out, int* len);

// Where the 40 digest characters sit in a login token; all within its first 64 characters. The
// central server (and tools/devserver) reads the digest back from the same positions.
inline constexpr int kLoginTokenDigestPositions[kSha1HexLength] = {
    3,  7,  8,  12, 14, 17, 19, 20, 22, 25, 27, 29, 30, 31, 33, 34, 36, 38, 39, 40,
    41, 43, 44, 45, 47, 48, 49, 50, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

// A login token for a 40-character digest text: the random text with the digest written over the
// fixed positions. Returns the token's length (64 to 80), or 0 with `out` untouched when the
// digest does not have exactly 40 characters.
int make_login_token(std::string_view digest, std::string* out);
int make_login_token_from_seed(std::string_view digest, unsigned seed, std::string* out);

// The digest a login token carries, or an empty text for a token shorter than 64 characters.
std::string login_token_digest(std::string_view token);
