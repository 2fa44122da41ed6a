# The GPU output benchmark through the NDI stand-in runtime: a sender process composes the test
# card with the GPU output renderer at 720p25, packed to 4:2:2 on the GPU, while a receiver
# process finds it and checks the eight colour bars of every picture it receives. The sender
# must send at its set rate from pictures the GPU delivered.
# Arguments: PROGRAM, STANDIN_DIR, WORK_DIR. Runs on the test script's X display.
string(RANDOM LENGTH 8 suffix)
set(source "Lumorin GPU Pair ${suffix}")
set(report "${WORK_DIR}/gpu-ndi-pair-receive-${suffix}.json")
set(sendReport "${WORK_DIR}/gpu-ndi-pair-send-${suffix}.json")
set(ENV{NDI_RUNTIME_DIR_V6} "${STANDIN_DIR}")
set(ENV{QT_QPA_PLATFORM} "xcb")
set(seconds 12)
set(fps 25)
execute_process(
  COMMAND "${PROGRAM}" --output-test --gpu-video --kind NDI --width 1280 --height 720 --fps ${fps}
          --seconds ${seconds} --source-name "${source}" --output-report "${sendReport}"
  COMMAND "${PROGRAM}" --ndi-receive-test --source "${source}" --seconds 6 --expect-bars
          --output-report "${report}"
  RESULTS_VARIABLE results
  OUTPUT_QUIET ERROR_VARIABLE errors
  TIMEOUT 150)
list(GET results 0 sendResult)
list(GET results 1 receiveResult)
set(sent "")
set(received "")
if(EXISTS "${sendReport}")
  file(READ "${sendReport}" sent)
endif()
if(EXISTS "${report}")
  file(READ "${report}" received)
endif()
if(NOT sendResult EQUAL 0 OR NOT receiveResult EQUAL 0)
  message(FATAL_ERROR "sender exit ${sendResult}, receiver exit ${receiveResult}\n${errors}\n${received}")
endif()
string(JSON pipeline GET "${sent}" pipeline)
string(JSON frames GET "${sent}" frames)
string(JSON elapsed GET "${sent}" videoOutputElapsedMs)
string(REGEX REPLACE "\\..*" "" elapsed "${elapsed}")
string(JSON rejected GET "${sent}" rejectedImages)
string(JSON delivered GET "${sent}" renderer native delivered)
string(JSON format GET "${sent}" renderer native readbackPixelFormat)
string(JSON barFrames GET "${received}" barFrames)
string(JSON barMatches GET "${received}" barMatches)
string(JSON nominal GET "${received}" nominalFps)
if(NOT pipeline STREQUAL "Lumorin GPU / runtime AV output")
  message(FATAL_ERROR "not the GPU output benchmark: ${pipeline}")
endif()
if(NOT format STREQUAL "UYVY" OR delivered LESS 25 OR NOT rejected EQUAL 0)
  message(FATAL_ERROR "GPU read-back: format ${format}, ${delivered} delivered, ${rejected} rejected\n${sent}")
endif()
# The set rate, on the sender's own clock from its first to its last send, with a generous
# margin for a loaded machine rendering on the processor: at least 60 % of it.
if(NOT nominal MATCHES "^${fps}(\\.0*)?$")
  message(FATAL_ERROR "the receiver saw ${nominal} frames per second announced, not ${fps}")
endif()
math(EXPR rate "${frames} * 1000 * 100 / ${elapsed}")
math(EXPR wanted "${fps} * 60")
if(rate LESS wanted)
  message(FATAL_ERROR "sent ${frames} frames in ${elapsed} ms, below 60 % of ${fps} per second\n${sent}")
endif()
message(STATUS "sent ${frames} frames in ${elapsed} ms, ${delivered} GPU pictures; bars matched in ${barMatches} of ${barFrames}")
file(REMOVE "${report}" "${sendReport}")
