/*
 * Builds the XMP packet as one string, appending RDF descriptions in a fixed order: identifiers,
 * the PDF/A parts when asked for, dates, and then the descriptive texts. Those texts are escaped
 * by xmlText, while identifiers and the constant schema table go in as they are. The last two
 * descriptions appear only if they have a text to carry, and an empty text gets no element.
 */
#include "pdf/XmpPacket.h"

#include <array>

namespace kf::pdf {
namespace {

constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr const char* kXap = "http://ns.adobe.com/xap/1.0/";
constexpr const char* kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr const char* kDc = "http://purl.org/dc/elements/1.1/";
constexpr const char* kPdfaId = "http://www.aiim.org/pdfa/ns/id/";
constexpr const char* kPdfaExtension = "http://www.aiim.org/pdfa/ns/extension/";
constexpr const char* kPdfaSchema = "http://www.aiim.org/pdfa/ns/schema#";
constexpr const char* kPdfaProperty = "http://www.aiim.org/pdfa/ns/property#";

struct SchemaProperty {
    const char* name;
    const char* valueType;
    const char* description;
};
// propertyCount tells how many of the three places are filled. The rest hold null pointers, and
// building a string from one would be undefined, so a loop must stop at the count.
struct Schema {
    const char* title;
    const char* namespaceUri;
    const char* prefix;
    std::array<SchemaProperty, 3> properties;
    int propertyCount;
};

// PDF/A-1 wants schemas that it does not predefine described inside the packet itself. A new
// property needs its count raised as well, and a fourth one in a schema needs a larger array.
const Schema kExtensionSchemas[] = {
    {"Adobe PDF Schema", kPdf, "pdf",
     {{{"Trapped", "Text",
        "A name object indicating whether the document has been modified to include trapping information"}}},
     1},
    {"XMP Media Management Schema", kXmpMM, "xmpMM",
     {{{"InstanceID", "URI", "UUID based identifier for specific incarnation of a document"}}},
     1},
    {"PDF/A ID Schema", kPdfaId, "pdfaid",
     {{{"part", "Integer", "Part of PDF/A standard"},
       {"amd", "Text", "Amendment of PDF/A standard"},
       {"conformance", "Text", "Conformance level of PDF/A standard"}}},
     3},
};

// Does not escape: value has to be valid XML already. name is repeated in the end tag, so it
// cannot carry attributes.
std::string element(const std::string& indent, const char* name, const std::string& value)
{
    return indent + "<" + name + ">" + value + "</" + name + ">\n";
}

std::string extensionSchemas()
{
    std::string out = std::string("<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"") + kPdfaExtension +
                      "\" xmlns:pdfaSchema=\"" + kPdfaSchema + "\" xmlns:pdfaProperty=\"" + kPdfaProperty + "\">\n";
    out += " <pdfaExtension:schemas>\n  <rdf:Bag>\n";
    for (const Schema& schema : kExtensionSchemas) {
        out += "   <rdf:li rdf:parseType=\"Resource\">\n";
        out += element("    ", "pdfaSchema:namespaceURI", schema.namespaceUri);
        out += element("    ", "pdfaSchema:prefix", schema.prefix);
        out += element("    ", "pdfaSchema:schema", schema.title);
        out += "    <pdfaSchema:property>\n     <rdf:Seq>\n";
        for (int i = 0; i < schema.propertyCount; ++i) {
            const SchemaProperty& property = schema.properties[static_cast<std::size_t>(i)];
            out += "      <rdf:li rdf:parseType=\"Resource\">\n";
            out += element("       ", "pdfaProperty:category", "internal");
            out += element("       ", "pdfaProperty:description", property.description);
            out += element("       ", "pdfaProperty:name", property.name);
            out += element("       ", "pdfaProperty:valueType", property.valueType);
            out += "      </rdf:li>\n";
        }
        out += "     </rdf:Seq>\n    </pdfaSchema:property>\n   </rdf:li>\n";
    }
    out += "  </rdf:Bag>\n </pdfaExtension:schemas>\n</rdf:Description>\r\n";
    return out;
}

} // namespace

std::string xmpPacket(const DocumentInfo& info, bool isPdfA)
{
    // Made from the same moment as the dates in the Info dictionary, which have to agree with
    // these in PDF/A.
    const std::string date = xmpDate(info.created);
    std::string out = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\r\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 4.2.1-c041 52.342996\">\r\n";
    out += std::string("<rdf:RDF xmlns:rdf=\"") + kRdf + "\">\r\n";
    // Both identifiers are written unescaped and even when empty, so they must not hold "&" or
    // "<".
    out += std::string("<rdf:Description rdf:about='' xmlns:xmpMM='") + kXmpMM + "'>" +
           "<xmpMM:InstanceID>" + info.instanceId + "</xmpMM:InstanceID>" +
           "<xmpMM:DocumentID>" + info.documentId + "</xmpMM:DocumentID>" +
           "<xmpMM:VersionID>1</xmpMM:VersionID></rdf:Description>\r\n";
    if (isPdfA) {
        out += std::string("<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"") + kPdfaId + "\">" +
               "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>\r\n";
        out += extensionSchemas();
    }
    out += std::string("<rdf:Description rdf:about=\"\" xmlns:xap=\"") + kXap + "\">" +
           "<xap:CreateDate>" + date + "</xap:CreateDate><xap:ModifyDate>" + date + "</xap:ModifyDate>" +
           "<xap:MetadataDate>" + date + "</xap:MetadataDate>";
    // creator is the program that made the document; the text in author becomes dc:creator further
    // down.
    if (!info.creator.empty()) out += "<xap:CreatorTool>" + xmlText(info.creator) + "</xap:CreatorTool>";
    out += "</rdf:Description>\r\n";
    if (!info.producer.empty() || !info.keywords.empty()) {
        out += std::string("<rdf:Description rdf:about='' xmlns:pdf='") + kPdf + "'>";
        if (!info.producer.empty()) out += "<pdf:Producer>" + xmlText(info.producer) + "</pdf:Producer>";
        // The property is pdf:Keywords; a lower-case name is not in the schema and breaks PDF/A.
        if (!info.keywords.empty()) out += "<pdf:Keywords>" + xmlText(info.keywords) + "</pdf:Keywords>";
        out += "</rdf:Description>\r\n";
    }
    if (!info.title.empty() || !info.subject.empty() || !info.author.empty()) {
        // The format is a property in attribute form, so a document without title, subject and
        // author does not state it.
        out += std::string("<rdf:Description rdf:about='' xmlns:dc='") + kDc + "' dc:format='application/pdf'>";
        if (!info.title.empty())
            out += "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" + xmlText(info.title) +
                   "</rdf:li></rdf:Alt></dc:title>";
        // The Info key Subject corresponds to dc:description; the same text also goes into
        // dc:subject as a single Bag item, without being split into words.
        if (!info.subject.empty()) {
            out += "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" + xmlText(info.subject) +
                   "</rdf:li></rdf:Alt></dc:description>";
            out += "<dc:subject><rdf:Bag><rdf:li xml:lang='x-default'>" + xmlText(info.subject) +
                   "</rdf:li></rdf:Bag></dc:subject>";
        }
        // The author text stays a single Seq item even if it lists several names, so that it
        // equals the Author entry of Info.
        if (!info.author.empty())
            out += "<dc:creator><rdf:Seq><rdf:li>" + xmlText(info.author) + "</rdf:li></rdf:Seq></dc:creator>";
        out += "</rdf:Description>\r\n";
    }
    out += "</rdf:RDF>\r\n</x:xmpmeta>\r\n";
    // "w" marks the packet as open to change in place. No line break follows here; writeStream
    // adds one outside the stated length.
    out += "<?xpacket end='w'?>";
    return out;
}

} // namespace kf::pdf
