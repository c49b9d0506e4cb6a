// quorvel-host's admission without I/O: what becomes of a newcomer (the allow-list's verdict,
// the per-address limit, the cap), which loop takes it, and each loop's probation, including the
// newcomer whose reserved connection was answered or closed before the handoff reached its loop.
#include "host/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = Admission::Verdict;

struct Member {
    int id;
};

TEST(Admission, BelowTheCapANewcomerGoesToTheLoopWithFewestFirstOnATie) {
    Admission admission(3, 100, 0);
    std::vector<size_t> loops;
    for (int i = 0; i < 5; ++i) {
        const Admission::Decision d = admission.Decide(true, "");
        EXPECT_EQ(d.verdict, Verdict::kAdmit);
        loops.push_back(d.loop);
    }
    EXPECT_EQ(loops, (std::vector<size_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(admission.loop(0).open(), 2u);
    EXPECT_EQ(admission.loop(2).open(), 1u);
}

TEST(Admission, AtTheCapNewcomersReserveConnectionsOnProbationLoopByLoop) {
    Admission admission(2, 4, 0);
    for (int i = 0; i < 4; ++i) admission.Decide(true, "");  // two on probation per loop
    std::vector<size_t> loops;
    for (int i = 0; i < 4; ++i) {
        const Admission::Decision d = admission.Decide(true, "");
        EXPECT_EQ(d.verdict, Verdict::kDisplace) << i;
        loops.push_back(d.loop);
    }
    EXPECT_EQ(loops, (std::vector<size_t>{0, 1, 0, 1}));
    // Each newcomer took one reservation and is on probation itself.
    EXPECT_EQ(admission.loop(0).unreserved(), 2);
    EXPECT_EQ(admission.loop(0).open(), 4u);  // until the loop closes the ones displaced
}

TEST(Admission, AtTheCapALoopWithEveryConnectionReservedIsPassedOver) {
    Admission admission(2, 2, 0);
    admission.Decide(true, "");
    admission.Decide(true, "");
    ASSERT_TRUE(admission.loop(0).ReserveProbationer());  // reserved for an earlier newcomer
    const Admission::Decision d = admission.Decide(true, "");
    EXPECT_EQ(d.verdict, Verdict::kDisplace);
    EXPECT_EQ(d.loop, 1u);
}

TEST(Admission, AtTheCapWithEveryConnectionServedANewcomerIsRefused) {
    Admission admission(1, 1, 0);
    ASSERT_EQ(admission.Decide(true, "").verdict, Verdict::kAdmit);
    admission.loop(0).LeftProbation();  // answered
    EXPECT_EQ(admission.Decide(true, "").verdict, Verdict::kRefusedFull);
    EXPECT_EQ(admission.loop(0).open(), 1u);
}

TEST(Admission, TheAllowListAndThePerAddressLimitComeFirst) {
    Admission admission(1, 100, 2);
    EXPECT_EQ(admission.Decide(false, "a").verdict, Verdict::kNotAllowed);
    EXPECT_EQ(admission.Decide(true, "a").verdict, Verdict::kAdmit);
    EXPECT_EQ(admission.Decide(true, "a").verdict, Verdict::kAdmit);
    EXPECT_EQ(admission.Decide(true, "a").verdict, Verdict::kRefusedAddress);
    EXPECT_EQ(admission.Decide(true, "b").verdict, Verdict::kAdmit);
    admission.addresses().Remove("a");
    EXPECT_EQ(admission.Decide(true, "a").verdict, Verdict::kAdmit);
    EXPECT_EQ(admission.loop(0).open(), 4u);
}

// A newcomer refused at the cap gives back the count of its address.
TEST(Admission, ANewcomerRefusedFullIsNotCountedAtItsAddress) {
    Admission admission(1, 1, 1);
    ASSERT_EQ(admission.Decide(true, "a").verdict, Verdict::kAdmit);
    admission.loop(0).LeftProbation();
    EXPECT_EQ(admission.Decide(true, "b").verdict, Verdict::kRefusedFull);
    EXPECT_TRUE(admission.addresses().TryAdd("b"));
}

class ProbationTest : public ::testing::Test {
  protected:
    Admission admission_{1, 2, 0};
    LoopCounts &counts_ = admission_.loop(0);
    Probation<Member> probation_{counts_};
    Member first_{1}, second_{2};
};

TEST_F(ProbationTest, TheOldestOnProbationMakesRoom) {
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kAdmit);
    auto firstPlace = probation_.Enter(&first_);
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kAdmit);
    probation_.Enter(&second_);
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kDisplace);
    EXPECT_EQ(probation_.ToDisplace(), &first_);
    probation_.Closed(&firstPlace);
    // The newcomer took the displaced one's place: two open, both on probation, neither
    // reserved (the reservation was the displaced one's).
    EXPECT_EQ(counts_.open(), 2u);
    EXPECT_EQ(counts_.unreserved(), 2);
}

// The reserved connection was answered between the acceptor's choice and the handoff, and no
// other is on probation: the newcomer is refused, and only its own count is given back.
TEST_F(ProbationTest, ANewcomerWhoseReservedConnectionWasServedMeanwhileIsRefused) {
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kAdmit);
    auto firstPlace = probation_.Enter(&first_);
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kAdmit);
    auto secondPlace = probation_.Enter(&second_);
    ASSERT_EQ(admission_.Decide(true, "").verdict, Verdict::kDisplace);
    probation_.Served(firstPlace);
    probation_.Served(secondPlace);
    EXPECT_EQ(probation_.ToDisplace(), nullptr);
    counts_.Gone();  // the newcomer, refused
    EXPECT_EQ(counts_.open(), 2u);
    EXPECT_EQ(counts_.unreserved(), 0);
    EXPECT_EQ(admission_.Decide(true, "").verdict, Verdict::kRefusedFull);
}

}  // namespace
