// The league's signatures: Ed25519 key pairs, signing and checking, through
// libsodium. Only computation happens here; the key files are read and
// written through the file layer.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "league/config.h"

namespace lotmara {

inline constexpr std::size_t kSignatureSize = 64;
using SecretKey = std::array<unsigned char, kSecretKeySize>;
using Signature = std::array<unsigned char, kSignatureSize>;

// A fresh key pair.
void MakeKeyPair(PublicKey& pub, SecretKey& secret);
// The public half of a secret key.
PublicKey PublicOf(const SecretKey& secret);
Signature Sign(std::string_view message, const SecretKey& secret);
bool Verify(std::string_view message, const Signature& signature, const PublicKey& key);

// Writes a new key pair's secret half to path (created, never replacing a
// file, readable by the owner only) and returns the public half. Throws
// LeagueFileError naming the path and the system's reason.
PublicKey WriteNewKeyFile(const std::string& path);
// The secret key at path. Throws LeagueFileError (never with the key's bytes).
SecretKey ReadKeyFile(const std::string& path);

}  // namespace lotmara

namespace lotmara {
// n random bytes as hex, for names that must not repeat.
std::string RandomHex(std::size_t n);
}  // namespace lotmara
