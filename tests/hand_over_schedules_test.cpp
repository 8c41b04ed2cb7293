// The hand-over to the client over many schedules of the client's reports, its
// delays, the session's wake-ups and the user typing on, for each thing the fix
// does: see schedules.h for the model and what must hold.
#include "schedules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

class Seeded final : public schedules::Choices {
public:
    explicit Seeded(std::uint32_t seed) : Generator(seed) {}
    std::uint32_t Below(std::uint32_t bound) override
    {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(Generator);
    }

private:
    std::mt19937 Generator;
};

TEST(HandOverSchedules, NoScheduleLosesDoublesOrReordersText)
{
    using schedules::Purpose;
    for (const Purpose purpose : {Purpose::Fix, Purpose::Undo, Purpose::AutoFix, Purpose::TypeBack}) {
        int failures = 0;
        int made = 0;
        constexpr std::uint32_t Schedules = 10000;
        for (std::uint32_t seed = 1; seed <= Schedules && failures < 3; ++seed) {
            Seeded choose(seed);
            const schedules::Outcome outcome = schedules::RunSchedule(purpose, choose);
            made += outcome.Made;
            if (!outcome.Holds) {
                ++failures;
                ADD_FAILURE() << schedules::NameOf(purpose) << ", seed " << seed << ": "
                              << outcome.Account;
            }
        }
        // Leaving the text be would always hold: the change must be made in most.
        EXPECT_GT(made, static_cast<int>(Schedules * 8 / 10)) << schedules::NameOf(purpose);
        std::printf("%s: the change made in %d of %u schedules\n", schedules::NameOf(purpose), made,
                    Schedules);
    }
}

}  // namespace
