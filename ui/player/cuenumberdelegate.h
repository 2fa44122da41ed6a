#pragma once

#include <QStyledItemDelegate>

// Paints the cue number column: the standard cell, then the ready marker (yellow triangle at the
// right edge) and the running marker (green triangle, outlined while paused) from the row's
// CueMarker bits. A linked cue's number ends in the link symbol (U+1F517); the cell keeps that text,
// but the symbol is drawn as two chain links, since only colour emoji fonts carry the character.
class CueNumberDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
