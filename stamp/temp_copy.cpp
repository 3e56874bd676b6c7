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

fs::Failure TempCopy::GuardName() { return fs::FileHold::Take(entry_.Name, hold_); }

fs::Failure TempCopy::TakeName(bool& stands) {
  const fs::Failure renamed = hold_.Rename(temp_);
  stands = renamed == fs::code::kAccessDenied && fs::NameTaken(temp_);
  return renamed;
}

fs::Failure TempCopy::OpenCopy() {
  // Opened and known again before the new file exists, so that the new
  // file is made like the copy as it is, not as it was listed.
  if (fs::Failure code = hold_.OpenCopy(copy_)) return code;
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
// own fsync (its rights with its data), then the directory once, and only then are the copies
// erased: on a slow disk the flushes are waited for together instead of
// one after another.
bool CopyGroup::Commit(PassFailure& failure, CopyLeft left) {
  Files files = std::move(files_);
  files_.clear();
  if (files.empty()) return true;
  std::vector<bool> unopened;
  std::size_t erased = 0;
  std::optional<Stop> stop = SyncFiles(files);
  if (!stop) stop = CloseFiles(files, unopened);
  if (!stop) {
    if (fs::Failure code = fs::SyncWorkingDirectory()) stop = Stop{0, code, Site::SyncDirectory};
  }
  if (!stop) stop = EraseCopies(files, unopened, erased);
  if (stop) {
    failure = files[stop->file]->where_;
    failure.Code = stop->code;
    failure.Site = stop->site;
    failure.CopyHoldsRecords = true;
    failure.OtherCopies = static_cast<int>(files.size() - 1 - erased);
    unproven_ = std::move(files);
    return false;
  }
  if (journal_ != nullptr && left == CopyLeft::None && files.size() == named_) {
    journal_->EndGroup(*kind_);
  }
  return true;
}

// The journal's old dates of these files go to stable storage with them:
// one more descriptor in the group's flush.
std::optional<CopyGroup::Stop> CopyGroup::SyncFiles(const Files& files) {
  std::vector<fs::File*> fresh;
  fresh.reserve(files.size() + 1);
  for (const auto& file : files) fresh.push_back(&file->fresh_);
  fs::File* journal_file = journal_ != nullptr ? journal_->ForGroupFlush() : nullptr;
  if (journal_file != nullptr) fresh.push_back(journal_file);
  std::vector<fs::Failure> synced;
  helpers_->SyncTogether(fresh, synced);
  if (journal_file != nullptr) {
    journal_->GroupFlushed(synced.back());
    synced.pop_back();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (synced[i] != 0) return Stop{i, synced[i], Site::SyncNewFile};
  }
  return std::nullopt;
}

// Whether each copy's lease is unbroken is read before the closes let go of
// the leases and let waiting opens in. Only a writer breaks the copy's; any
// open breaks the new file's, and what the run left there is told instead.
std::optional<CopyGroup::Stop> CopyGroup::CloseFiles(const Files& files,
                                                     std::vector<bool>& unopened) {
  unopened.assign(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    TempCopy& file = *files[i];
    unopened[i] = file.copy_.LeaseIntact();
    if (fs::Failure code = file.fresh_.Facts(file.left_)) return Stop{i, code, Site::CloseNewFile};
    if (fs::Failure code = file.fresh_.Close()) return Stop{i, code, Site::CloseNewFile};
    if (fs::Failure code = file.copy_.Close()) return Stop{i, code, Site::CloseTempCopy};
  }
  return std::nullopt;
}

// Nothing is erased that another process may have written to.
std::optional<CopyGroup::Stop> CopyGroup::EraseCopies(const Files& files,
                                                      const std::vector<bool>& unopened,
                                                      std::size_t& erased) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TempCopy& file = *files[i];
    fs::Failure code =
        unopened[i] && file.left_.Size == file.written_
            ? fs::CheckNoOtherWriter(file.temp_, file.began_, file.entry_.Name, file.left_)
            : fs::Failure(fs::code::kSharingViolation);
    if (code == 0) code = files[i]->hold_.EraseCopy(*helpers_, freed_later_);
    if (code != 0) return Stop{i, code, Site::EraseTempCopy};
    ++erased;
  }
  return std::nullopt;
}

}  // namespace stamp
