#include "stamp/temp_copy.h"

#include "fs/guard.h"
#include "fs/survey.h"
#include "stamp/journal.h"

namespace stamp {

using runend::Site;

std::string TempName(std::string_view name) {
  auto dot = name.find('.');
  return std::string(name.substr(0, dot == std::string_view::npos ? name.size()
                                                                  : dot + 1)) +
         (dot == std::string_view::npos ? ".TMP" : "TMP");
}

TempCopy::TempCopy(const fs::FoundEntry& entry, const PassFailure& where)
    : entry_(entry), temp_(TempName(entry.Name)), where_(where) {
  where_.File = entry.Name;
  where_.Temp = temp_;
}

fs::Failure TempCopy::GuardName() {
  guard_.emplace();
  return fs::NameGuard::Take(entry_.Name, *guard_);
}

fs::Failure TempCopy::TakeName(bool& stands) {
  const fs::Failure renamed = fs::RenameNoReplace(entry_.Name, temp_);
  stands = renamed == fs::code::kAccessDenied && fs::NameTaken(temp_);
  // Nobody else may have had the file open as it took the name; from here
  // on the copy's own lease guards it. On a failure the guard is kept.
  if (renamed == 0) guard_.reset();
  return renamed;
}

fs::Failure TempCopy::OpenCopy() {
  // Opened and known again before the new file exists, so that the new
  // file is made like the copy as it is, not as it was listed.
  if (fs::Failure code = fs::File::OpenToRead(temp_, copy_)) return code;
  if (fs::Failure code = copy_.Facts(began_)) return code;
  const bool listed = began_.Regular && began_.Device == entry_.Device &&
                      began_.Inode == entry_.Inode;
  if (!listed) return fs::code::kAccessDenied;
  // Only a process that opens it for writing breaks it.
  return copy_.TakeReadLease();
}

fs::FoundEntry TempCopy::LikeCopy() const {
  fs::FoundEntry like = entry_;
  like.Mode = began_.Mode;
  like.Owner = began_.Owner;
  like.Group = began_.Group;
  return like;
}

fs::Failure TempCopy::CreateNew(const fs::FoundEntry& like, fs::Ownership& kept) {
  return fs::File::Create(entry_.Name, like, fresh_, &kept);
}

// Another process that opens the file by name waits until it is complete.
fs::Failure TempCopy::LeaseNew() { return fresh_.TakeWriteLease(); }

fs::Failure TempCopy::KeepRights() { return fresh_.KeepRightsOf(copy_); }

fs::Failure TempCopy::Written(std::int64_t written) {
  written_ = written;
  if (fs::Failure code = fresh_.KeepRemainingFlags()) return code;
  // Its flush, and every step after, wait for the group's end; the device
  // may start on the data meanwhile.
  fresh_.StartWriteback();
  where_.CopyHoldsRecords = true;
  return 0;
}

// On the group's end the new files are flushed side by side, each by its
// own fdatasync, then the directory once, and only then are the copies
// erased: on a slow disk the flushes are waited for together instead of
// one after another.
bool CopyGroup::Commit(PassFailure& failure, CopyLeft left) {
  std::vector<std::shared_ptr<TempCopy>> files = std::move(files_);
  files_.clear();
  std::size_t erased = 0;
  auto fail = [&](std::size_t i, fs::Failure code, Site site) {
    failure = files[i]->where_;
    failure.Code = code;
    failure.Site = site;
    failure.CopyHoldsRecords = true;
    failure.OtherCopies = static_cast<int>(files.size() - 1 - erased);
    return false;
  };
  if (files.empty()) return true;
  std::vector<fs::File*> fresh;
  fresh.reserve(files.size());
  for (const auto& file : files) fresh.push_back(&file->fresh_);
  // The journal's old dates of these files go to stable storage with them:
  // one more descriptor in the group's flush.
  fs::File* journal_file = journal_ != nullptr ? journal_->ForGroupFlush() : nullptr;
  if (journal_file != nullptr) fresh.push_back(journal_file);
  std::vector<fs::Failure> synced;
  fs::File::SyncTogether(fresh, synced);
  if (journal_file != nullptr) {
    journal_->GroupFlushed(synced.back());
    synced.pop_back();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (synced[i] != 0) return fail(i, synced[i], Site::SyncNewFile);
  }
  std::vector<bool> unopened(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    TempCopy& file = *files[i];
    // Read before the closes let go of the leases and let waiting opens in.
    // Only a writer breaks the copy's; any open breaks the new file's, and
    // what the run left there is told instead.
    unopened[i] = file.copy_.LeaseIntact();
    if (fs::Failure code = file.fresh_.Facts(file.left_)) {
      return fail(i, code, Site::CloseNewFile);
    }
    if (fs::Failure code = file.fresh_.Close()) return fail(i, code, Site::CloseNewFile);
    if (fs::Failure code = file.copy_.Close()) return fail(i, code, Site::CloseTempCopy);
  }
  if (fs::Failure code = fs::SyncWorkingDirectory()) {
    return fail(0, code, Site::SyncDirectory);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TempCopy& file = *files[i];
    // Nothing is erased that another process may have written to.
    fs::Failure code =
        unopened[i] && file.left_.Size == file.written_
            ? fs::CheckNoOtherWriter(file.temp_, file.began_, file.entry_.Name, file.left_)
            : fs::Failure(fs::code::kSharingViolation);
    if (code == 0) code = fs::Erase(file.temp_, freed_later_);
    if (code != 0) return fail(i, code, Site::EraseTempCopy);
    ++erased;
  }
  if (journal_ != nullptr && left == CopyLeft::None && files.size() == named_) {
    journal_->EndGroup(*kind_);
  }
  return true;
}

}  // namespace stamp
