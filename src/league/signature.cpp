/*
 * Wraps libsodium's Ed25519 calls and keeps secret keys in a one-line text file. Whatever needs
 * libsodium's key, signature or random functions calls Ready first. WriteNewKeyFile and
 * ReadKeyFile share the tag and the hex layout, so a change to one must be made in the other.
 */
#include "league/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "system/files.h"

namespace lotmara {

namespace {

// The static runs sodium_init once, on the first call; a negative result makes that call and every
// later one throw.
void Ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not start");
}

// The key file: a line naming its kind and the secret key's 64 bytes in hex.
constexpr std::string_view kKeyTag = "lotmara-league-secret-key ";

// Lowercase only: 'b' gives 11, while 'B' gives -1 and makes ReadKeyFile refuse the file.
int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

void MakeKeyPair(PublicKey& pub, SecretKey& secret) {
  Ready();
  crypto_sign_keypair(pub.data(), secret.data());
}

PublicKey PublicOf(const SecretKey& secret) {
  Ready();
  PublicKey pub{};
  crypto_sign_ed25519_sk_to_pk(pub.data(), secret.data());
  return pub;
}

Signature Sign(std::string_view message, const SecretKey& secret) {
  Ready();
  Signature s{};
  crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  return s;
}

bool Verify(std::string_view message, const Signature& signature, const PublicKey& key) {
  Ready();
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

PublicKey WriteNewKeyFile(const std::string& path) {
  PublicKey pub{};
  SecretKey secret{};
  MakeKeyPair(pub, secret);
  std::string text = std::string(kKeyTag) + HexOf(secret.data(), secret.size()) + "\n";
  sodium_memzero(secret.data(), secret.size());
  Fd fd = OpenFile(path, FileMode::kWrite | FileMode::kNew | FileMode::kNoFollow | FileMode::kPrivate);
  bool ok = fd && WriteAll(fd.get(), text) && SyncFile(fd.get());
  // Saved before the wipe and RemoveName, which could change errno.
  const int err = errno;
  sodium_memzero(text.data(), text.size());
  if (!ok) {
    // Without an open fd the name may belong to a key file that was already there, so it is
    // removed only when this call created it.
    if (fd) RemoveName(path);
    throw LeagueFileError(path + ": " + std::strerror(err));
  }
  return pub;
}

SecretKey ReadKeyFile(const std::string& path) {
  Fd fd = OpenFile(path, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) throw LeagueFileError(path + ": " + std::strerror(errno));
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) throw LeagueFileError(path + ": not a regular file");
  // 077 covers the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0.
  if (facts->permissions & 077) throw LeagueFileError(path + ": others may read the secret key (chmod 600 it)");
  std::string text;
  if (!ReadToEnd(fd.get(), text, 256)) throw LeagueFileError(path + ": " + std::strerror(errno));
  SecretKey secret{};
  // The length is tested first so that the loop's indexes stay inside text; whatever follows the
  // hex digits, such as the newline, is ignored.
  bool ok = text.size() >= kKeyTag.size() + 2 * kSecretKeySize && text.compare(0, kKeyTag.size(), kKeyTag) == 0;
  for (std::size_t i = 0; ok && i < kSecretKeySize; ++i) {
    const int hi = HexDigit(text[kKeyTag.size() + 2 * i]), lo = HexDigit(text[kKeyTag.size() + 2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    // The digits "a3" give 10 * 16 + 3 = 163.
    secret[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  sodium_memzero(text.data(), text.size());
  if (!ok) {
    sodium_memzero(secret.data(), secret.size());
    throw LeagueFileError(path + ": not a league secret key file");
  }
  return secret;
}

}  // namespace lotmara

namespace lotmara {
std::string RandomHex(std::size_t n) {
  Ready();
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  return HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}
}  // namespace lotmara
