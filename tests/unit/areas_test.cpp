/*
 * Checks which files a selection takes and which of its entries are left once files have been
 * struck off. Area names match a file's stem without regard to case, while selections built from
 * whole file names need the exact spelling. The expected answers are written out by hand.
 */
#include "stamp/areas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stamp/kinds.h"

namespace {

using stamp::AreaSelection;
using stamp::kHdrKind;
using stamp::kIdxKind;
using stamp::UnmatchedAreas;

// An undo's selection is the files as found, never their case variants,
// however many there are and in whatever order they came.
TEST(AreaSelection, WholeNamesTakeExactlyThoseNames) {
  // The list is unsorted, repeats A.HDR and has one lower-case name, so the lookup can rely on
  // neither order nor uniqueness.
  const AreaSelection files =
      AreaSelection::Files({"ZED.HDR", "A.HDR", "MID.IDX", "A.HDR", "b.hdr"});
  struct Case {
    const char* name;
    bool taken;
  };
  for (const Case& c : std::vector<Case>{{"A.HDR", true},
                                         {"ZED.HDR", true},
                                         {"MID.IDX", true},
                                         {"b.hdr", true},
                                         {"a.hdr", false},
                                         {"B.HDR", false},
                                         {"A", false},
                                         {"A.HDRX", false},
                                         {"", false}}) {
    EXPECT_EQ(files.Takes(kHdrKind, c.name), c.taken) << c.name;
  }
  EXPECT_FALSE(AreaSelection::Files({}).Takes(kHdrKind, "A.HDR"));
}

TEST(UnmatchedAreas, LeavesWhatNoFileNamedInTheOrderGiven) {
  const AreaSelection areas({"games", "CD2", "Misc"});
  UnmatchedAreas unmatched(areas);
  unmatched.Strike(kHdrKind, "GAMES.HDR");
  unmatched.Strike(kIdxKind, "GAMES.IDX");
  // CD.HDR must not strike CD2: an area has to match the whole stem, not part of it.
  unmatched.Strike(kHdrKind, "CD.HDR");
  EXPECT_EQ(unmatched.Left(), (std::vector<std::string>{"CD2", "Misc"}));
  unmatched.Strike(kIdxKind, "misc.idx");
  unmatched.Strike(kHdrKind, "CD2.HDR");
  EXPECT_TRUE(unmatched.Empty());
  EXPECT_TRUE(unmatched.Left().empty());

  const AreaSelection files = AreaSelection::Files({"Z.HDR", "A.HDR", "A.HDR", "M.IDX"});
  UnmatchedAreas names(files);
  // One strike clears both A.HDR entries; z.hdr differs in case, so Z.HDR stays.
  names.Strike(kHdrKind, "A.HDR");
  names.Strike(kHdrKind, "z.hdr");
  EXPECT_FALSE(names.Empty());
  EXPECT_EQ(names.Left(), (std::vector<std::string>{"Z.HDR", "M.IDX"}));
}

}  // namespace
