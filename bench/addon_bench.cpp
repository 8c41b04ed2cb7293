// One key, pressed and released, through fcitx5's key-event path, with the add-on
// loaded or, given --without-addon, without it. The difference is what the add-on
// costs per key. The keys are printable, so the run is always at its limit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcitx-utils/key.h>
#include <fcitx/addonmanager.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/instance.h>

#include "fcitx5_instance.h"

namespace {

fcitx::Instance* TheInstance = nullptr;

// A client that takes whatever fcitx5 sends it and does nothing with it.
class QuietClient final : public fcitx::InputContext {
public:
    QuietClient() : InputContext(TheInstance->inputContextManager(), "bench")
    {
        created();
        focusIn();
    }
    ~QuietClient() override { destroy(); }
    const char* frontend() const override { return "bench"; }

protected:
    void commitStringImpl(const std::string&) override {}
    void forwardKeyImpl(const fcitx::ForwardKeyEvent&) override {}
    void deleteSurroundingTextImpl(int, unsigned int) override {}
    void updatePreeditImpl() override {}
};

void KeyThroughFcitx5(benchmark::State& state)
{
    QuietClient client;
    const std::string keys = "3lt@s4 byiaf";
    std::size_t next = 0;
    for (auto _ : state) {
        const fcitx::Key key(static_cast<fcitx::KeySym>(keys[next]));
        next = (next + 1) % keys.size();
        fcitx::KeyEvent press(&client, key, false);
        client.keyEvent(press);
        fcitx::KeyEvent release(&client, key, true);
        client.keyEvent(release);
        benchmark::DoNotOptimize(press.accepted());
    }
}
BENCHMARK(KeyThroughFcitx5);

}  // namespace

int main(int argc, char* argv[])
{
    bool withAddon = true;
    std::vector<char*> benchmarkArgs;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-addon") == 0)
            withAddon = false;
        else
            benchmarkArgs.push_back(argv[i]);
    }
    int benchmarkArgc = static_cast<int>(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());

    return RunInTestInstance(withAddon ? "testim,kanakeys" : "testim", "default=0",
                             [withAddon](fcitx::Instance& instance) {
        TheInstance = &instance;
        if (withAddon && instance.addonManager().addon("kanakeys", true) == nullptr)
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    });
}
