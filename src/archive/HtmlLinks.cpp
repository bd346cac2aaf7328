#include "archive/HtmlLinks.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <climits>
#include <cstring>

namespace zpc::archive {

namespace {

bool named(const xmlChar* name, const char* what) {
    return name && xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(what)) == 0;
}

// Called per start tag. No tree is built: a page nested as deep as it likes
// costs no more than a flat one, and every tag is seen.
void startElement(void* context, const xmlChar* name, const xmlChar** attributes) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto* links = static_cast<QStringList*>(ctxt->_private);
    if (!attributes || named(name, "base")) return;
    for (int i = 0; attributes[i]; i += 2) {
        const xmlChar* value = attributes[i + 1];
        if (value && (named(attributes[i], "href") || named(attributes[i], "src")))
            *links << QString::fromUtf8(reinterpret_cast<const char*>(value));
    }
}

}  // namespace

QStringList htmlLinks(const QByteArray& page) {
    QStringList links;
    if (page.isEmpty() || page.size() > INT_MAX) return links;
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(page.constData(), int(page.size()));
    if (!ctxt) return links;
    auto* sax = static_cast<xmlSAXHandler*>(xmlMalloc(sizeof(xmlSAXHandler)));
    if (!sax) {
        htmlFreeParserCtxt(ctxt);
        return links;
    }
    std::memset(sax, 0, sizeof(xmlSAXHandler));
    sax->startElement = startElement;
    sax->initialized = 1;
    // The context frees its handler with itself.
    xmlFree(ctxt->sax);
    ctxt->sax = reinterpret_cast<htmlSAXHandlerPtr>(sax);
    ctxt->userData = ctxt;
    ctxt->_private = &links;
    htmlCtxtUseOptions(
        ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    htmlParseDocument(ctxt);
    htmlFreeParserCtxt(ctxt);
    return links;
}

}  // namespace zpc::archive
