// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up states: terms acceptance, onboarding and private mode, with what each stores and
// when each notifies.

#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_test_support.h"

namespace zentu::testing {
namespace {

// Counts the notifications of one state object.
template <typename State>
int* countChanges(State& state) {
  // Counting starts at this call, so a signal sent earlier, for example from the state's
  // constructor, is not in the total. The returned pointer must not be read after the state is
  // gone.
  auto count = std::make_shared<int>(0);
  QObject::connect(&state, &State::changed, &state, [count] { ++*count; });
  return count.get();  // the connection keeps it alive as long as the state
}

struct TermsCase {
  const char* name;
  // nullopt inserts no row at all, which is a different start from a row holding an older version.
  std::optional<const char*> storedVersion;
  bool accepted;
};

// GoogleTest finds this through the argument's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const TermsCase& c, std::ostream* os) { *os << c.name; }

class TermsTest : public MemoryLibraryTest, public ::testing::WithParamInterface<TermsCase> {};

TEST_P(TermsTest, OnlyTheCurrentVersionCountsAndAcceptingRecordsItOnce) {
  // The row must be in place before the state is built, because accepted() is checked right after
  // construction. RETURNING makes the INSERT yield a row, as a SELECT would.
  if (GetParam().storedVersion) {
    db->rawSelect(QStringLiteral("INSERT INTO settings (key, value) VALUES ('terms_accepted_version', ?) RETURNING key"),
                  {QString::fromLatin1(*GetParam().storedVersion)});
  }
  TermsAcceptanceState terms(*db);
  const int* changes = countChanges(terms);
  EXPECT_EQ(terms.accepted(), GetParam().accepted);

  // Reads the table directly, so the checks do not depend on what the state object remembers. A
  // missing row gives nullopt.
  const auto acceptedAt = [this] {
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = 'terms_accepted_at'"));
    return rows.empty() ? std::optional<QString>() : rows.front().text(QStringLiteral("value"));
  };
  terms.accept();
  EXPECT_TRUE(terms.accepted());
  EXPECT_EQ(db->getTermsAcceptedVersion(), QStringLiteral("2.4"));
  const auto firstAcceptance = acceptedAt();
  // The case that starts out accepted is left out, since its set-up stored a version but no time
  // to compare with the clock.
  if (!GetParam().accepted) EXPECT_EQ(firstAcceptance, clock.nowUtc().toString(Qt::ISODateWithMs));
  EXPECT_EQ(*changes, GetParam().accepted ? 0 : 1);

  // Without this minute a rewritten time would equal the first one, and the comparison below could
  // not tell a second write from none.
  clock.advanceMs(60'000);
  terms.accept();
  EXPECT_EQ(acceptedAt(), firstAcceptance) << "a second accept writes nothing";
  EXPECT_EQ(*changes, GetParam().accepted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Stored, TermsTest,
                         ::testing::Values(TermsCase{"Nothing", std::nullopt, false},
                                           TermsCase{"OlderVersion", "2.3", false},
                                           TermsCase{"CurrentVersion", "2.4", true}),
                         [](const ::testing::TestParamInfo<TermsCase>& info) { return std::string(info.param.name); });

struct OnboardingCase {
  const char* name;
  bool storedFlag;
  int scanFolders;
  // Expected from both the state and the database straight after construction.
  bool startsOnboarded;
};

void PrintTo(const OnboardingCase& c, std::ostream* os) { *os << c.name; }

class OnboardingTest : public MemoryLibraryTest, public ::testing::WithParamInterface<OnboardingCase> {};

TEST_P(OnboardingTest, StartsFromTheFlagOrAnExistingLibrary) {
  const OnboardingCase& c = GetParam();
  if (c.storedFlag) db->setOnboarded();
  for (int i = 0; i < c.scanFolders; ++i) {
    db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/photos/%1").arg(i), 1'700'000'000, {}, false, false});
  }
  OnboardingState onboarding(*db);
  // Connected after construction, so the count covers the markOnboarded() calls below and not the
  // recording done at start-up for FoldersWithoutFlag.
  const int* changes = countChanges(onboarding);
  EXPECT_EQ(onboarding.isOnboarded(), c.startsOnboarded);
  EXPECT_EQ(db->isOnboarded(), c.startsOnboarded) << "a library from an earlier setup is recorded as onboarded";

  // The second call must be silent: FreshLibrary ends with one notification, and the two cases
  // that start onboarded end with none.
  onboarding.markOnboarded();
  onboarding.markOnboarded();
  EXPECT_TRUE(onboarding.isOnboarded());
  EXPECT_TRUE(db->isOnboarded());
  EXPECT_EQ(*changes, c.startsOnboarded ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Stored, OnboardingTest,
                         ::testing::Values(OnboardingCase{"FreshLibrary", false, 0, false},
                                           OnboardingCase{"FlagStored", true, 0, true},
                                           OnboardingCase{"FoldersWithoutFlag", false, 1, true}),
                         [](const ::testing::TestParamInfo<OnboardingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PrivateModeTest, StartsOffAndNotifiesOnlyOnChanges) {
  PrivateModeState mode;
  const int* changes = countChanges(mode);
  EXPECT_FALSE(mode.isPrivate());
  // Leaving a mode that is already off must not notify, so the running count goes 0, then 1 for
  // the two enter() calls, then 2 after the real exit.
  mode.exit();
  EXPECT_EQ(*changes, 0);
  mode.enter();
  mode.enter();
  EXPECT_TRUE(mode.isPrivate());
  EXPECT_EQ(*changes, 1);
  mode.exit();
  EXPECT_FALSE(mode.isPrivate());
  EXPECT_EQ(*changes, 2);
}

}  // namespace
}  // namespace zentu::testing
