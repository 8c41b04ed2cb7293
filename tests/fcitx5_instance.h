#pragma once

#include <functional>
#include <string>

#include <fcitx-utils/eventdispatcher.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/testing.h>
#include <fcitx/addonmanager.h>
#include <fcitx/instance.h>

// Runs body in an fcitx5 instance that finds the add-on in this build and fcitx5's
// testing add-ons where Debian puts them, with only the given add-ons enabled.
// Returns what body returns.
inline int RunInTestInstance(const std::string& addons, const std::string& logRule,
                             const std::function<int(fcitx::Instance&)>& body)
{
    fcitx::setupTestingEnvironment(KANAKEYS_BINARY_DIR,
                                   {KANAKEYS_ADDON_LIBRARY_DIR, FCITX5_ADDON_DIR},
                                   {KANAKEYS_ADDON_DATA_DIR, FCITX5_TESTING_DATA_DIR});
    fcitx::Log::setLogRule(logRule);
    std::string program = "kanakeys-test";
    std::string disable = "--disable=all";
    std::string enable = "--enable=" + addons;
    char* arguments[] = {program.data(), disable.data(), enable.data()};
    fcitx::Instance instance(3, arguments);
    instance.addonManager().registerDefaultLoader(nullptr);
    int status = 1;
    fcitx::EventDispatcher dispatcher;
    dispatcher.attach(&instance.eventLoop());
    dispatcher.schedule([&] {
        status = body(instance);
        instance.exit();
    });
    instance.exec();
    return status;
}
