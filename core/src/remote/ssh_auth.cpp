#include "ssh_auth.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "kestro/remote/known_hosts.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/url.hpp"
#include "kestro/utils/user_dirs.hpp"

namespace kestro::remote {

namespace {

// Far above any real known_hosts or key file.
constexpr std::uint64_t kMaxSshFileSize = std::uint64_t{16} << 20;

constexpr std::array<const char*, 3> kIdentityFiles = {"id_ed25519", "id_ecdsa", "id_rsa"};

// The whole of a regular file of the user's ~/.ssh, read within the size
// limit; none when there is none (or it cannot be read).
std::optional<std::string> read_ssh_file(const fs::path& path) {
  auto fd = open_for_reading(path, kMaxSshFileSize);
  if (!fd) return std::nullopt;
  auto text = read_fd(fd->get(), kMaxSshFileSize);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<fs::path> ssh_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".ssh";
}

// The current user's login name.
std::optional<std::string> current_user() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
    return std::nullopt;
  return std::string(found->pw_name);
}

// Whether a private key file is protected by a passphrase: an OpenSSH key
// names its cipher ("none" when it is not), a PEM key says so in its head.
bool key_encrypted(std::string_view text) {
  if (text.find("ENCRYPTED") != std::string_view::npos) return true;
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return false;
  std::string base64;
  for (char c : text.substr(begin + kBegin.size(), 200))
    if (is_ascii_alnum(c) || c == '+' || c == '/' || c == '=') base64 += c;
  base64.resize(base64.size() / 4 * 4);
  std::string bytes(base64.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size())) < 0)
    return false;
  // "openssh-key-v1\0", then the cipher's name as a 32-bit length and text.
  constexpr std::size_t kCipherAt = 15 + 4;
  return bytes.size() < kCipherAt + 4 || bytes.substr(kCipherAt, 4) != "none";
}

int fail(const std::string& text) {
  git_error_set_str(GIT_ERROR_SSH, text.c_str());
  return -1;
}

}  // namespace

std::optional<SshAuth> ssh_auth_for(std::string_view address) {
  if (address.find("://") != std::string_view::npos) {
    auto url = url::Url::parse(address);
    if (!url) return std::nullopt;
    const std::string_view scheme = url->scheme();
    if (scheme != "ssh" && scheme != "ssh+git" && scheme != "git+ssh") return std::nullopt;
    return SshAuth{std::string(url->host()), url->port().value_or(22), 0, {}};
  }
  // The short form: a colon before any slash.
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(0, colon).find('/') != std::string_view::npos)
    return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return std::nullopt;
  return SshAuth{std::string(host), 22, 0, {}};
}

int ssh_credentials(git_credential** out, const char*, const char* username_from_url, unsigned int allowed_types,
                    void* payload) {
  auto& auth = *static_cast<SshAuth*>(payload);
  std::string user;
  if (username_from_url && *username_from_url) {
    user = username_from_url;
  } else if (auto current = current_user()) {
    user = std::move(*current);
  } else {
    return fail("cannot tell the user name to log in with over SSH: the URL names none and the current user has no name");
  }
  if (allowed_types & GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, user.c_str());
  const std::string shown = known_host_name(auth.host, auth.port);
  if (!(allowed_types & GIT_CREDENTIAL_SSH_KEY))
    return fail(fmt::format("the SSH server {} offers no authentication by key", shown));
  // The agent first, then each default key file that is there.
  while (auth.next_offer <= static_cast<int>(kIdentityFiles.size())) {
    const int offer = auth.next_offer++;
    if (offer == 0) {
      const char* agent = std::getenv("SSH_AUTH_SOCK");
      if (agent && *agent) return git_credential_ssh_key_from_agent(out, user.c_str());
      continue;
    }
    const auto dir = ssh_dir();
    if (!dir) break;
    const std::string name = kIdentityFiles[static_cast<std::size_t>(offer - 1)];
    const fs::path key = *dir / name;
    const auto text = read_ssh_file(key);
    if (!text) continue;
    if (key_encrypted(*text)) {
      auth.encrypted.push_back("~/.ssh/" + name);
      continue;
    }
    fs::path public_key = key;
    public_key += ".pub";
    struct ::stat st {};
    const bool has_public = stat_path(public_key, st) && S_ISREG(st.st_mode);
    return git_credential_ssh_key_new(out, user.c_str(), has_public ? public_key.c_str() : nullptr, key.c_str(),
                                      nullptr);
  }
  if (!auth.encrypted.empty())
    return fail(fmt::format(
        "SSH authentication to {} failed: the key {} is encrypted and no passphrase is asked for; add it to the "
        "SSH agent (`ssh-add {}`)",
        shown, auth.encrypted.front(), auth.encrypted.front()));
  return fail(fmt::format(
      "SSH authentication to {} failed: no key of the SSH agent or of ~/.ssh (id_ed25519, id_ecdsa, id_rsa) was "
      "accepted",
      shown));
}

int ssh_host_check(git_cert* cert, int, const char*, void* payload) {
  if (cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return GIT_PASSTHROUGH;
  const auto& auth = *static_cast<const SshAuth*>(payload);
  const auto* hostkey = reinterpret_cast<const git_cert_hostkey*>(cert);
  const std::string shown = known_host_name(auth.host, auth.port);
  if (!(hostkey->type & GIT_CERT_SSH_RAW) || !hostkey->hostkey)
    return fail(fmt::format("cannot check the host key of {}: the SSH library did not show it", shown));
  std::optional<std::string> text;
  if (const auto dir = ssh_dir()) text = read_ssh_file(*dir / "known_hosts");
  const std::string_view key(hostkey->hostkey, hostkey->hostkey_len);
  const KnownHostVerdict verdict = check_known_host(text.value_or(""), auth.host, auth.port, key);
  switch (verdict.kind) {
    case KnownHostVerdict::Kind::Known:
      return 0;
    case KnownHostVerdict::Kind::Unknown: {
      const std::string port = auth.port == 22 ? "" : fmt::format("-p {} ", auth.port);
      return fail(fmt::format(
          "the SSH host {} is not known (its key is not in ~/.ssh/known_hosts); if you trust it, add it with "
          "`ssh-keyscan {}{} >> ~/.ssh/known_hosts`",
          shown, port, known_host_name(auth.host, 22)));
    }
    case KnownHostVerdict::Kind::Changed:
      return fail(fmt::format(
          "the host key of the SSH host {} differs from the one recorded in ~/.ssh/known_hosts line {}; if the "
          "host's key was changed on purpose, replace that line",
          shown, verdict.line));
    case KnownHostVerdict::Kind::Revoked:
      return fail(fmt::format("the host key of the SSH host {} is revoked in ~/.ssh/known_hosts line {}", shown,
                              verdict.line));
  }
  return -1;
}

}  // namespace kestro::remote
