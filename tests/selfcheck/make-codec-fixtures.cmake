# Generates short movies in the codecs the show program is meant to play, plus a still image and
# an audio file that the codec check must skip. ffmpeg is taken from renderer/ beside the program
# first, then from the search path.
find_program(FFMPEG ffmpeg PATHS ${PROGRAM_DIR}/renderer NO_DEFAULT_PATH)
if(NOT FFMPEG)
  find_program(FFMPEG ffmpeg REQUIRED)
endif()

set(folder ${WORK_DIR}/cache/codec-fixtures)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder} ${WORK_DIR}/build)

set(source -f lavfi -i testsrc2=size=320x180:rate=25 -t 0.6)
# Each entry: file name, then the encoder arguments, separated by commas.
set(fixtures
  "h264.mp4,-c:v,libx264,-pix_fmt,yuv420p"
  "prores.mov,-c:v,prores_ks,-profile:v,3"
  "vp9.webm,-c:v,libvpx-vp9,-b:v,200k"
  "mpeg4.avi,-c:v,mpeg4"
  "mjpeg.mkv,-c:v,mjpeg,-pix_fmt,yuvj422p")
foreach(fixture IN LISTS fixtures)
  string(REPLACE "," ";" parts "${fixture}")
  list(GET parts 0 name)
  list(SUBLIST parts 1 -1 codec)
  execute_process(COMMAND ${FFMPEG} -v error -y ${source} ${codec} ${folder}/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${name}: ${errors}")
  endif()
endforeach()
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i testsrc2=size=64x36 -frames:v 1 ${folder}/still.png
                RESULT_VARIABLE image_result)
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i sine=frequency=440:duration=0.5 ${folder}/tone.wav
                RESULT_VARIABLE audio_result)
if(NOT image_result EQUAL 0 OR NOT audio_result EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make the still image or the audio file")
endif()
