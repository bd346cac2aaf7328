#pragma once

#include <QByteArray>
#include <QStringList>

namespace zpc::archive {

// Every "href" and "src" attribute of an HTML page, in document order, read
// with libxml2's tolerant HTML parser (broken markup reads as a browser would
// read it). The page's own encoding is honoured; the values come back as
// written, not resolved. The "href" of a <base> element is no link and is
// left out.
QStringList htmlLinks(const QByteArray& page);

}  // namespace zpc::archive
