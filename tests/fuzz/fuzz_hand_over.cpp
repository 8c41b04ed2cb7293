// The fix's hand-over to the client over schedules read from the fuzz input: the
// first byte picks what the user does, the rest each delay and each way the client
// behaves (schedules.h). A schedule that loses, doubles or reorders text stops the run.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "schedules.h"

namespace {

// Reads choices from the input, then zeros once it is used up.
class FromInput final : public schedules::Choices {
public:
    FromInput(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
    std::uint32_t Below(std::uint32_t bound) override
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 2 && Used < Size; ++i)
            value = value << 8 | Data[Used++];
        return value % bound;
    }

private:
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Used = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    FromInput choose(data + 1, size - 1);
    const auto purpose = static_cast<schedules::Purpose>(data[0] % 4);
    const schedules::Outcome outcome = schedules::RunSchedule(purpose, choose);
    if (!outcome.Holds)
        std::fprintf(stderr, "%s: %s", schedules::NameOf(purpose), outcome.Account.c_str());
    fuzz::Require(outcome.Holds);
    return 0;
}
