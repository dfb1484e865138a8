/*
 * Keeps secrets readable by this user only: a random 32-byte key in a file under the configuration
 * folder, and AES-256-GCM blobs laid out as nonce, ciphertext, tag. SealForUser reads the key or,
 * when nothing of that name exists, creates it through CreateKey; OpenForUser only reads it.
 * SecretKeyDamage and SecretKeyExposed report on the key file without changing it, and each Key
 * wipes its bytes when it goes out of scope.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/folders.h"
#include "platform/text.h"

namespace {

constexpr size_t kKeyBytes = 32;    // AES-256
constexpr size_t kNonceBytes = 12;  // the GCM standard nonce
constexpr size_t kTagBytes = 16;
// Keeps the header's kSealOverheadBytes equal to nonce plus tag.
static_assert(kSealOverheadBytes == kNonceBytes + kTagBytes);
constexpr mode_t kKeyFolderMode = 0700;

// The key in memory, wiped when it goes.
struct Key {
  unsigned char bytes[kKeyBytes];
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::wstring SysError(const wchar_t* what, int err) {
  return std::wstring(what) + L": " + Utf8ToWide(std::strerror(err));
}

// Reads the key file; false when it is missing or is not exactly one key.
bool ReadKey(const std::string& path, Key* key) {
  // O_NOFOLLOW makes open fail when the key path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only a regular file of exactly 32 bytes counts; the loop then reads until all 32 are in,
  // retrying on EINTR.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes);
  size_t done = 0;
  while (ok && done < kKeyBytes) {
    ssize_t n = ::read(fd, key->bytes + done, kKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

// Makes a new key file readable by this user only. The file appears whole or not at all, and
// when another process made one first, that one is used.
bool CreateKey(const std::string& path, Key* key, std::wstring* error) {
  // folder is the path without its last part: for a path ending in /Veldmix/secret.key it ends in
  // /Veldmix. Its parent is made first, then the key folder itself with mode 0700; a key folder
  // that already exists is accepted as it is.
  std::string folder = path.substr(0, path.rfind('/'));
  if (!CreateFolderTree(PathFromBytes(folder.substr(0, folder.rfind('/'))))) {
    *error = L"cannot create the configuration folder";
    return false;
  }
  if (::mkdir(folder.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) {
    *error = SysError(L"create key folder", errno);
    return false;
  }
  if (RAND_bytes(key->bytes, kKeyBytes) != 1) {
    *error = L"the random source failed";
    return false;
  }
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) {
    *error = SysError(L"create key file", errno);
    return false;
  }
  // fsync comes before the link, so the name appears only after the bytes were flushed; errno is
  // saved before close can change it.
  bool written = ::write(fd, key->bytes, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
  int err = errno;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(tmp.c_str());
    *error = SysError(L"write key file", err);
    return false;
  }
  // link() fails when the name exists, so a key that another process made first is never replaced.
  int linked = ::link(tmp.c_str(), path.c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return true;
  // When another process placed its key first, that key is read over the one made here, so both
  // processes use the same key.
  if (err == EEXIST && ReadKey(path, key)) return true;
  *error = err == EEXIST ? std::wstring(L"the key file is damaged") : SysError(L"place key file", err);
  return false;
}

}  // namespace

std::wstring SecretKeyPath() {
  std::wstring base = ConfigBase();
  // Empty when ConfigBase gives nothing; otherwise the key sits in a Veldmix folder under it.
  return base.empty() ? std::wstring() : JoinPath(JoinPath(base, L"Veldmix"), L"secret.key");
}

bool SealForUser(std::string_view plain, std::string* blob, std::wstring* error) {
  blob->clear();
  std::wstring reason;
  const std::wstring keyPath = SecretKeyPath();
  Key key;
  bool haveKey = false;
  if (keyPath.empty()) {
    reason = L"no home folder";
  } else {
    const std::string path = PathToBytes(keyPath);
    struct stat st;
    // A damaged key is left alone: replacing it would make every stored secret unreadable.
    if (::lstat(path.c_str(), &st) == 0) {
      // lstat counts a symbolic link as existing, so a link here goes to ReadKey, which refuses
      // it, and no new key is made.
      haveKey = ReadKey(path, &key);
      if (!haveKey) reason = L"the key file is damaged";
    } else {
      haveKey = CreateKey(path, &key, &reason);
    }
  }
  // A fresh random nonce for every seal, since GCM must not reuse a nonce under one key.
  unsigned char nonce[kNonceBytes];
  if (haveKey && RAND_bytes(nonce, kNonceBytes) != 1) {
    haveKey = false;
    reason = L"the random source failed";
  }
  if (!haveKey) {
    if (error) *error = reason;
    return false;
  }
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The blob is the plain length plus 28: ten plain bytes give a 38-byte blob, and empty input
  // gives the nonce and tag alone.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(bytes, nonce, kNonceBytes);
  int produced = 0;
  int finalBytes = 0;
  // GCM adds no bytes at Final, and the check that produced plus finalBytes equals the plain
  // length holds to that before the tag is written after the ciphertext.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes + kNonceBytes, &produced,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceBytes + produced, &finalBytes) == 1 &&
            static_cast<size_t>(produced + finalBytes) == plain.size() &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes + kNonceBytes + plain.size()) == 1;
  if (!ok) {
    if (error) *error = L"encryption failed";
    return false;
  }
  *blob = std::move(out);
  return true;
}

bool OpenForUser(std::string_view blob, std::string* plain) {
  plain->clear();
  // Anything shorter than nonce plus tag cannot be a blob.
  if (blob.size() < kSealOverheadBytes) return false;
  const std::wstring keyPath = SecretKeyPath();
  Key key;
  if (keyPath.empty() || !ReadKey(PathToBytes(keyPath), &key)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const size_t cipherBytes = blob.size() - kSealOverheadBytes;
  unsigned char tag[kTagBytes];
  // The tag is copied from the last 16 bytes; the nonce is read in place from the first 12.
  std::memcpy(tag, bytes + kNonceBytes + cipherBytes, kTagBytes);
  // Decrypted straight into the caller's string, so no other copy of the plain text is left.
  plain->resize(cipherBytes);
  auto* out = reinterpret_cast<unsigned char*>(plain->data());
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int produced = 0;
  int finalBytes = 0;
  // The tag must be set before DecryptFinal, which is where a wrong key or an altered blob fails.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, bytes) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &produced, bytes + kNonceBytes, static_cast<int>(cipherBytes)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + produced, &finalBytes) == 1;
  // On failure the unverified plain text is wiped from the caller's string.
  if (!ok) WipeBytes(plain);
  return ok;
}

std::wstring SecretKeyDamage() {
  const std::wstring keyPath = SecretKeyPath();
  if (keyPath.empty()) return L"no home folder is known";
  struct stat st;
  // stat, unlike the lstat in SealForUser, follows a symbolic link.
  if (::stat(PathToBytes(keyPath).c_str(), &st) != 0)
    return errno == ENOENT ? std::wstring(L"it is missing") : SysError(L"it can't be read", errno);
  if (!S_ISREG(st.st_mode)) return L"it is not a regular file";
  // A 31-byte file gives "31 bytes, not 32: it is damaged".
  if (st.st_size != static_cast<off_t>(kKeyBytes))
    return Utf8ToWide(std::to_string(st.st_size)) + L" bytes, not " + std::to_wstring(kKeyBytes) + L": it is damaged";
  Key key;
  return ReadKey(PathToBytes(keyPath), &key) ? std::wstring() : std::wstring(L"it can't be read");
}

// *mode is set only when the key file exists as a regular file; mode 0644 gives true, 0600 gives
// false.
bool SecretKeyExposed(unsigned* mode) {
  const std::wstring keyPath = SecretKeyPath();
  struct stat st;
  if (keyPath.empty() || ::stat(PathToBytes(keyPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *mode = st.st_mode & 07777;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void WipeBytes(std::string* bytes) {
  if (!bytes->empty()) OPENSSL_cleanse(bytes->data(), bytes->size());
  bytes->clear();
}

bool SystemRandomBytes(void* out, size_t size) {
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}
