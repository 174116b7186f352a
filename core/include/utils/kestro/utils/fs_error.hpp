// Errors of file-system calls: the call that failed, the paths it named and
// the operating system's error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro {

namespace fs = std::filesystem;

// The variants of FsIoError, one per file-system call: the path(s) the call
// named, a seek position, and the I/O error.
struct FsIoVariants {
  // Every variant must have a member named `io` of type IoError, because FsIoError::io() reads
  // `v.io` from whichever one is held; a variant without it would stop that visitor from
  // compiling.
  struct Canonicalize { fs::path path; IoError io; };
  struct Absolute { fs::path path; IoError io; };
  struct MkDir { fs::path path; IoError io; };
  struct OpenFile { fs::path path; IoError io; };
  struct Metadata { fs::path path; IoError io; };
  // No path is kept here, so FsIoError::path() is empty for this variant and a caller that knows
  // which file was meant has to add it to its own report.
  struct MetadataHandle { IoError io; };
  struct CreateTempFile { IoError io; };
  struct MkTempDir { IoError io; };
  struct WriteFile { fs::path path; IoError io; };
  struct ReadDir { fs::path path; IoError io; };
  struct ReadFile { fs::path path; IoError io; };
  struct ReadFileHandle { IoError io; };
  // Both paths have the same type, so an initialiser with them swapped still compiles: the source
  // goes first, then the destination. For a move of `a` to `b`, path() gives `a`, and `b` is
  // reached only through the variant itself.
  struct Move { fs::path from; fs::path to; IoError io; };
  struct CreateFile { fs::path path; IoError io; };
  // The fields match those of Move, yet it stays a type of its own, since the overloads of text_of
  // and debug_of are picked by type alone.
  struct CopyFile { fs::path from; fs::path to; IoError io; };
  struct RmFile { fs::path path; IoError io; };
  struct LockFile { fs::path path; IoError io; };
  struct RmDir { fs::path path; IoError io; };
  struct CurrentDir { IoError io; };
  struct IsFile { fs::path path; IoError io; };
  struct IsDir { fs::path path; IoError io; };
  // The position sits between the path and the I/O error, so a braced initialiser needs all three
  // values in that order.
  struct Seek { fs::path path; std::uint64_t position; IoError io; };
  using Sum = std::variant<Canonicalize, Absolute, MkDir, OpenFile, Metadata, MetadataHandle, CreateTempFile,
                           MkTempDir, WriteFile, ReadDir, ReadFile, ReadFileHandle, Move, CreateFile, CopyFile,
                           RmFile, LockFile, RmDir, CurrentDir, IsFile, IsDir, Seek>;
};

// The error of one file-system call. Its cause is always empty: the I/O
// error is part of the message.
class FsIoError : public ErrorSum<FsIoError, FsIoVariants> {
 public:
  using ErrorSum::ErrorSum;

  // The path the call named (the source of Move and CopyFile); empty for the
  // calls that name none.
  const fs::path& path() const;
  // The I/O error of whichever call failed.
  const IoError& io() const {
    // The written return type matters: a lambda with a deduced one would return a copy of `io`,
    // and io() would then hand out a reference to a dead temporary. As it stands, the reference
    // points into the held variant and is good only while this error lives and is not assigned to.
    return visit([](const auto& v) -> const IoError& { return v.io; });
  }

  // The text_of overloads take the variant's struct and not the whole error, so variants with
  // identical fields, such as Absolute and MkDir, can still have different texts.
  static std::string text_of(const Canonicalize& v);
  static std::string text_of(const Absolute& v);
  static std::string text_of(const MkDir& v);
  static std::string text_of(const OpenFile& v);
  static std::string text_of(const Metadata& v);
  static std::string text_of(const MetadataHandle& v);
  static std::string text_of(const CreateTempFile& v);
  static std::string text_of(const MkTempDir& v);
  static std::string text_of(const WriteFile& v);
  static std::string text_of(const ReadDir& v);
  static std::string text_of(const ReadFile& v);
  static std::string text_of(const ReadFileHandle& v);
  static std::string text_of(const Move& v);
  static std::string text_of(const CreateFile& v);
  static std::string text_of(const CopyFile& v);
  static std::string text_of(const RmFile& v);
  static std::string text_of(const LockFile& v);
  static std::string text_of(const RmDir& v);
  static std::string text_of(const CurrentDir& v);
  static std::string text_of(const IsFile& v);
  static std::string text_of(const IsDir& v);
  static std::string text_of(const Seek& v);
  // The variant's name, then its fields in order.
  static std::string debug_of(const Canonicalize& v) { return debug_path("Canonicalize", v.path, v.io); }
  // The name is a plain string literal that nothing ties to the struct's name, so renaming a
  // variant means changing both by hand.
  static std::string debug_of(const Absolute& v) { return debug_path("Absolute", v.path, v.io); }
  static std::string debug_of(const MkDir& v) { return debug_path("MkDir", v.path, v.io); }
  static std::string debug_of(const OpenFile& v) { return debug_path("OpenFile", v.path, v.io); }
  static std::string debug_of(const Metadata& v) { return debug_path("Metadata", v.path, v.io); }
  // Variants that hold only an I/O error go through debug_io, as there is no path to show.
  static std::string debug_of(const MetadataHandle& v) { return debug_io("MetadataHandle", v.io); }
  static std::string debug_of(const CreateTempFile& v) { return debug_io("CreateTempFile", v.io); }
  static std::string debug_of(const MkTempDir& v) { return debug_io("MkTempDir", v.io); }
  static std::string debug_of(const WriteFile& v) { return debug_path("WriteFile", v.path, v.io); }
  static std::string debug_of(const ReadDir& v) { return debug_path("ReadDir", v.path, v.io); }
  static std::string debug_of(const ReadFile& v) { return debug_path("ReadFile", v.path, v.io); }
  static std::string debug_of(const ReadFileHandle& v) { return debug_io("ReadFileHandle", v.io); }
  // The source is passed before the destination, in the order the struct declares them, which
  // keeps the fields in order in the output.
  static std::string debug_of(const Move& v) { return debug_two("Move", v.from, v.to, v.io); }
  static std::string debug_of(const CreateFile& v) { return debug_path("CreateFile", v.path, v.io); }
  static std::string debug_of(const CopyFile& v) { return debug_two("CopyFile", v.from, v.to, v.io); }
  static std::string debug_of(const RmFile& v) { return debug_path("RmFile", v.path, v.io); }
  static std::string debug_of(const LockFile& v) { return debug_path("LockFile", v.path, v.io); }
  static std::string debug_of(const RmDir& v) { return debug_path("RmDir", v.path, v.io); }
  static std::string debug_of(const CurrentDir& v) { return debug_io("CurrentDir", v.io); }
  static std::string debug_of(const IsFile& v) { return debug_path("IsFile", v.path, v.io); }
  static std::string debug_of(const IsDir& v) { return debug_path("IsDir", v.path, v.io); }
  // Defined out of line because none of the three private helpers takes a position.
  static std::string debug_of(const Seek& v);

 private:
  static std::string debug_io(const char* name, const IoError& io);
  static std::string debug_path(const char* name, const fs::path& path, const IoError& io);
  // `from` and `to` are neighbours of one type, so the compiler will not catch a call that swaps
  // them.
  static std::string debug_two(const char* name, const fs::path& from, const fs::path& to, const IoError& io);
};

// A path shown inside a message: invalid UTF-8 becomes U+FFFD.
std::string display_path(const fs::path& path);

}  // namespace kestro

// Compiled once, in fs_error.cpp.
extern template class kestro::ErrorSum<kestro::FsIoError, kestro::FsIoVariants>;
