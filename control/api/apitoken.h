#pragma once

#include <QString>

// The bearer token that remote controllers present to the HTTP control API.
namespace ApiToken {

// A new random token: 72 characters from two random UUIDs (the system's random source).
QString generate();

}
