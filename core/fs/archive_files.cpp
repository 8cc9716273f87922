/*
 * Stacks an optional crypto layer on an archive file, for reading and for writing. In both classes
 * Open has to come first: it makes the file object that the layer points to and that source() or
 * sink() falls back on. After that, whether the layer's pointer is set decides which object the
 * callers read or write through.
 */
#include "core/fs/archive_files.h"

#include <cstdio>

#include "core/recovery/recovery_record.h"

namespace vorn {

bool ArchiveFileReadable(const std::string& path) {
  uint64_t size = 0;
  std::error_code ec;
  if (!FileSize(PathFromUtf8(path), &size, &ec)) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// ArchiveFileInput

bool ArchiveFileInput::Open(const std::string& path, Failure* error) {
  // Drops the old layer first on a repeated Open, because it points at the file object that is
  // about to be replaced.
  decrypted_.reset();
  encrypted_ = locked_ = false;
  file_ = std::make_unique<FileArchiveSource>(path, false);
  if (!ArchiveFileReadable(path)) return error->Set(FailureKind::kRead, "cannot read it");
  encrypted_ = IsEncryptedArchive(*file_);
  bool password = false;
  // ReadProtection may fail on an encrypted file; locked_ then stays false while encrypted_ stays
  // true.
  locked_ = encrypted_ && ReadProtection(*file_, &password) && password;
  return true;
}

bool ArchiveFileInput::Unlock(const std::string& password, Failure* error) {
  if (!encrypted_) return true;
  // The layer is kept even when its Open fails, so source() returns it from here on and Why can
  // ask it for the reason.
  decrypted_ = std::make_unique<DecryptingSource>(file_.get());
  return decrypted_->Open(password, error);
}

ArchiveSource& ArchiveFileInput::source() {
  return decrypted_ ? static_cast<ArchiveSource&>(*decrypted_) : static_cast<ArchiveSource&>(*file_);
}

Failure ArchiveFileInput::Why(const Failure& failure) const {
  if (decrypted_) {
    Failure own = decrypted_->failure();
    if (own.kind != FailureKind::kNone) return own;
  }
  return failure;
}

// ArchiveFileOutput

bool ArchiveFileOutput::Open(const std::string& path, const std::string& password, Failure* error) {
  path_ = path;
  sealed_.reset();
  file_ = std::make_unique<FileArchiveSink>(path);
  if (!file_->file.is_open()) return error->Set(FailureKind::kWrite, "cannot write " + path + file_->OpenFailure());
  if (!password.empty()) {
    sealed_ = std::make_unique<EncryptingSink>(file_.get(), password, kKeyIterations);
    if (!sealed_->usable()) return CannotWrite(error);
  }
  return true;
}

ArchiveSink& ArchiveFileOutput::sink() {
  return sealed_ ? static_cast<ArchiveSink&>(*sealed_) : static_cast<ArchiveSink&>(*file_);
}

bool ArchiveFileOutput::CannotWrite(Failure* error) const {
  return error->Set(FailureKind::kWrite, "cannot write " + path_ + file_->WriteFailure());
}

Failure ArchiveFileOutput::CompressionFailed(const std::string& message) const {
  Failure failure;
  if (file_->file.error() != 0)
    CannotWrite(&failure);
  else
    failure.message = message;
  return failure;
}

bool ArchiveFileOutput::Finish(int recovery_percent, Failure* error) {
  if (sealed_ && !sealed_->Finish()) return CannotWrite(error);
  std::string message;
  if (recovery_percent >= 1 && !recovery::Append(*file_, recovery_percent, &message)) {
    // Append can fail without a file error, and then its own message is the one to report.
    if (file_->file.error() != 0) return CannotWrite(error);
    return error->Set(FailureKind::kWrite, message);
  }
  if (!file_->file.Flush()) return CannotWrite(error);
  return true;
}

bool ArchiveFileOutput::Commit(Failure* error) { return file_->Commit() || CannotWrite(error); }

}  // namespace vorn
