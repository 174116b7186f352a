#include "kestro/commands/kpar/kpar_archive.hpp"

#include <fcntl.h>

#include "kestro/project/kpar_records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::commands {

using project::LocalKparError;
using project::find_kpar_project_root;
using project::read_kpar_archive;

std::expected<KparArchive, LocalKparError> open_kpar_archive(const std::filesystem::path& kpar_path) {
  using Fail = std::unexpected<LocalKparError>;
  auto fd = open_for_reading(kpar_path, kMaxArchiveFileSize);
  if (!fd) return Fail(LocalKparError::Io{std::move(fd.error())});
  auto archive = read_kpar_archive(std::move(*fd), kpar_path);
  if (!archive) return Fail(std::move(archive.error()));
  auto project_dir = find_kpar_project_root(*archive);
  if (!project_dir) return Fail(std::move(project_dir.error()));
  auto work_dir = OwnedTempDir::create();
  if (!work_dir) return Fail(LocalKparError::Io{std::move(work_dir.error())});
  return KparArchive{std::move(*archive), std::move(*project_dir), std::move(*work_dir)};
}

}  // namespace kestro::commands
