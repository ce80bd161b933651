/* strcipher: the reversible cipher of stored passwords.
 *
 * Deterministic authenticated encryption under the installation's key
 * (<system root>/strcipher.key, 64 random bytes, mode 0600, made on first use
 * or by KorvStrCipherEnsureKey at set-up): the same text always gives the
 * same enciphered text, and a text that was altered, comes from another key
 * or was never enciphered is refused instead of deciphered into rubbish.
 *
 * The enciphered text uses only A-Z a-z 0-9 '-' '_' (safe in INI values,
 * comma lists and the registry) and is twice the plain text's byte length
 * or one more: it always fits the buffer of twice the length plus 2 bytes
 * that callers provide, and a deciphered text never needs more than half
 * the enciphered length plus its zero byte. The empty text enciphers to the
 * empty text. The check that refuses foreign texts grows with the length:
 * 1 byte for 1 or 2 plain bytes, about half the plain length in general
 * (16 bytes from 31 plain bytes on).
 *
 * Texts are UTF-8 bytes; nothing here logs a password.
 */
#ifndef KORV_STRCIPHER_H
#define KORV_STRCIPHER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The call record of EncodeStr and DecodeStr: source text, output buffer. */
typedef struct KorvStrCipherArgs {
  const char* src;
  char* dst;
} KorvStrCipherArgs;

enum {
  STRCIPHER_OK = 0,
  STRCIPHER_E_BUF_NOT_ENOUGH = 1002,
  STRCIPHER_E_BAD_ENV = 1007,     /* key file missing, unreadable or malformed */
  STRCIPHER_E_IOERROR = 1009,
  STRCIPHER_E_BAD_DATA = 1017,    /* not a text enciphered under this key */
  STRCIPHER_E_NULL_ARGS = 9001,
  STRCIPHER_E_INVALID_ARGS = 9002,
};

/* Enciphers args->src into args->dst, which must hold twice strlen(src)
 * plus 2 bytes. Non-zero on success; on failure args->dst holds "". */
int EncodeStr(KorvStrCipherArgs* args);
/* Deciphers args->src into args->dst, which must hold strlen(src) / 2 + 1
 * bytes. Non-zero on success; on failure args->dst holds "". */
int DecodeStr(KorvStrCipherArgs* args);

/* Sized forms: 0 or an error code; the output is "" unless the result is 0.
 * STRCIPHER_E_BUF_NOT_ENOUGH when the whole text and its zero byte do not fit. */
int EncodeStrEx(const char* src, char* dst, size_t dstSize);
int DecodeStrEx(const char* src, char* dst, size_t dstSize);

/* The most bytes the enciphered form of plainLen bytes takes, zero byte included. */
size_t EncodeStrBufferSize(size_t plainLen);

/* Makes the key file when it does not exist yet (set-up). 0 or an error code. */
int KorvStrCipherEnsureKey(void);
/* The same for the transfer key (<system root>/transfer.key), under which
 * export files carry passwords: installations that exchange files hold a
 * copy of one transfer key, never each other's installation key. */
int KorvStrCipherEnsureTransferKey(void);

#ifdef __cplusplus
}  /* extern "C" */

#include <filesystem>
#include <string>
#include <string_view>

namespace korv::strcipher {

// 0 or an error code of the table above; out is empty unless 0. Where the
// key is there but kept from this account (an operator of the group on the
// package's layout), Encode asks korvkey (below), which enciphers for it;
// Decode never does: such an account reads no stored password.
int Encode(std::string_view plain, std::string& out);
int Decode(std::string_view enciphered, std::string& out);
// Why the last Encode of this thread failed where it asked korvkey in vain
// (the account named, and the cause); "" otherwise.
std::string EncodeRefusal();

// From now on only key files of this process's effective user with no
// group or other bits and one name are taken, and none is made (korvkey,
// run set-user-ID by another account).
void RequireOwnKeys();
// <system root>/strcipher.key
std::filesystem::path KeyFile();
// <system root>/transfer.key
std::filesystem::path TransferKeyFile();

// The same under the key of another key file: Encode makes a missing key
// file, Decode never does (1007 when it is missing).
int EncodeWithKey(const std::filesystem::path& keyFile, std::string_view plain, std::string& out);
int DecodeWithKey(const std::filesystem::path& keyFile, std::string_view enciphered, std::string& out);

// The key road's program for an account that may not read the keys:
// <installation>/program/korvkey, the service account's set-user-ID copy
// (korvinit makes it where root runs it), asked one line at a time and
// answering one line (tools/korvkey: it moves a text between the keys,
// enciphers, or says whether a typed text is the stored one, and never
// answers with a password). The process keeps one korvkey for its life.
//
// The key file is there and this account may not read it.
bool KeyKeptFromThisAccount(const std::filesystem::path& keyFile);
// The name of this process's effective user ("uid <n>" without one).
std::string ThisAccount();
// "" without an installation folder.
std::string KeyHelperPath();
// false with why when korvkey could not be started or did not answer.
bool AskKeyHelper(const std::string& request, std::string& answer, std::string& why);
// "アカウント <name> は鍵を読めず、鍵を読めるプログラム(<path>)も使えません: <cause>".
std::string KeyHelperUnreachable(const std::string& cause);
// Bytes as lower-case hex and back: a typed text on korvkey's line.
std::string Hex(std::string_view bytes);
bool Unhex(std::string_view hex, std::string& out);

}  // namespace korv::strcipher
#endif

#endif /* KORV_STRCIPHER_H */
