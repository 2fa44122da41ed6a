#pragma once

#include <QString>

class QScrollArea;
class QVBoxLayout;

// The frame every project page of the sidebar shares: the page is a frameless scroll area that
// resizes its content; the content is laid out top to bottom with the page's heading and a
// wrapped description first. Returns the content's layout, to which the page adds its own
// parts below them.
QVBoxLayout* setUpProjectPage(QScrollArea& page, const QString& heading, const QString& description);
