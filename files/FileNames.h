#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nv {

// The system names files by bytes, the viewer by text. A name that is not valid UTF-8 reads
// as text with U+FFFD in place of each bad byte, and that text, written back as bytes, is
// the name of another file, which may well exist. Every path the viewer acts on must
// therefore come back as exactly the bytes it was given.

// True when bytes, read as a file name and written out again, are the same bytes.
bool NameRoundTrips(const QByteArray& bytes);

// The path for a file name given as bytes; nothing when it does not come back unchanged.
std::optional<QString> PathFromBytes(const QByteArray& bytes);

// True when another entry of path's folder reads as the same text as path's name but is other
// bytes: a name chosen from a list that shows text may have meant that one.
bool HasLookalike(const QString& path);

// The user's message for a file whose name does not survive as text.
QString UnfaithfulNameMessage(const QString& shown);

}  // namespace nv
