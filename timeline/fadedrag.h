#pragma once

#include <QString>

class QMimeData;

// The drag that places a fade: data of the one format "application/lumorin-fade" whose bytes
// are the UTF-8 key of the fade, "fadeInMs" or "fadeOutMs". The timeline and the track preview
// strip accept exactly these two keys; any other payload is refused before it reaches a cue.
namespace FadeDrag {

inline constexpr char MimeType[] = "application/lumorin-fade";

QMimeData* data(const QString& key);
// The fade key the data carries, or empty when it carries no fade drag or another text.
QString key(const QMimeData* data);

}
