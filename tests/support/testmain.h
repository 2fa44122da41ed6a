#pragma once

#include "app/exitstatus.h"
#include "video/gpupreference.h"

#include <QTest>

// QTEST_MAIN, with the players' decoders set up as the show program's are, and the test's result
// remembered before the application object goes. A players' thread still inside a player's call
// then (a player torn down on a loaded machine) ends the process with that result, as the show
// program's does, instead of going on into exit handlers and libraries that the rest of the
// process is unloading meanwhile.
#define LUMORIN_TEST_MAIN(TestObject) \
    int main(int argc, char* argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        GpuPreference::chooseDecodingHardware(); \
        QTEST_MAIN_SETUP() \
        int result = 0; \
        { \
            TestObject tc; \
            QTEST_SET_MAIN_SOURCE_PATH \
            result = QTest::qExec(&tc, argc, argv); \
        } \
        ExitStatus::remember(result); \
        return result; \
    }
