#include "archive/HtmlLinks.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <climits>

namespace zpc::archive {

namespace {

bool named(const xmlChar* name, const char* what) {
    return name && xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(what)) == 0;
}

void collect(xmlNode* first, QStringList& into) {
    // Iterative: a page nested thousands deep must not exhaust the stack.
    xmlNode* node = first;
    while (node) {
        if (node->type == XML_ELEMENT_NODE && !named(node->name, "base")) {
            for (xmlAttr* a = node->properties; a; a = a->next) {
                if (!named(a->name, "href") && !named(a->name, "src")) continue;
                xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
                if (value) {
                    into << QString::fromUtf8(reinterpret_cast<const char*>(value));
                    xmlFree(value);
                }
            }
        }
        if (node->children) {
            node = node->children;
            continue;
        }
        while (node && !node->next) node = node->parent;
        if (node) node = node->next;
    }
}

}  // namespace

QStringList htmlLinks(const QByteArray& page) {
    QStringList links;
    if (page.isEmpty() || page.size() > INT_MAX) return links;
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                        HTML_PARSE_NONET | HTML_PARSE_COMPACT;
    htmlDocPtr doc = htmlReadMemory(page.constData(), int(page.size()), nullptr, nullptr, options);
    if (!doc) return links;
    collect(doc->children, links);
    xmlFreeDoc(doc);
    return links;
}

}  // namespace zpc::archive
