#pragma once

#include <QByteArray>
#include <QImage>

// The generated media of the manual's demonstration show, every byte known, built without an
// encoder: twelve seconds of a stereo tone with a swelling level, the same sound under one
// tiny still picture per second, and the poster that the pictures show in place of decoded video.
namespace ManualMedia {

// "Opening.wav": 16 kHz stereo 16-bit PCM, 12 s; 220 Hz on the left, 330 Hz on the right.
QByteArray openingWav();
// "Opening.avi": twelve 2 x 2 frames at one frame per second with the sound of openingWav(),
// one second of it after each frame; no index.
QByteArray openingAvi();
// The 640 x 360 title picture that stands in for every video frame of the pictures.
QImage poster();

}
