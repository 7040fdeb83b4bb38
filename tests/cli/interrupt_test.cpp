#include "app/cli/interrupt.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/fault_source.h"
#include "tests/support/test_media.h"

namespace snapmend::cli {
namespace {

// A read that never returns cannot see a stop request: the second Ctrl-C must end the program
// without waiting for it.
TEST(StopOnInterruptDeathTest, SecondInterruptEndsAtOnceWhileAReadIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, 64 * 1024);
    EXPECT_EXIT(
        {
            auto opened = device::openSectorSource(image.string());
            if (!opened) std::_Exit(3);
            auto stalled = std::make_shared<test::FaultSource>(*opened);
            stalled->stallEach(std::chrono::hours(1));
            StopOnInterrupt interrupt;
            std::thread reader([&] {
                std::array<std::byte, 512> sector{};
                stalled->readAt(0, sector);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the read is under way
            ::kill(::getpid(), SIGINT);
            for (int i = 0; i < 5000 && !interrupt.interrupted(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!interrupt.interrupted()) std::_Exit(4);
            ::kill(::getpid(), SIGINT);
            reader.join();  // stuck for an hour
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kExitInterrupted), "Stopping(.|\n)*Interrupted");
}

} // namespace
} // namespace snapmend::cli
