#pragma once

#include "app/exitstatus.h"
#include "video/gpupreference.h"

#include <QTest>

namespace TestMain {

// Runs the cases of a Test made here and remembers their result once it is gone, before the
// application object goes. A players' thread still inside a player's call then (a player torn
// down on a loaded machine) ends the process with that result, as the show program's does,
// instead of going on into exit handlers and libraries that the rest of the process is unloading
// meanwhile. A program with its own main calls GpuPreference::chooseDecodingHardware() first,
// before its application object and its first player, and ends with this.
template <typename Test>
int run(int argc, char** argv)
{
    int result = 0;
    {
        Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    ExitStatus::remember(result);
    return result;
}

}

// QTEST_MAIN, with the players' decoders set up as the show program's are and the result
// remembered as TestMain::run() does.
#define LUMORIN_TEST_MAIN(TestObject) \
    int main(int argc, char* argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        GpuPreference::chooseDecodingHardware(); \
        QTEST_MAIN_SETUP() \
        QTEST_SET_MAIN_SOURCE_PATH \
        return TestMain::run<TestObject>(argc, argv); \
    }
