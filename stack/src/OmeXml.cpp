// libxml2 parses the XML: OME-XML uses namespaces, entities and any
// encoding, which a hand-made scanner would get wrong on real files.
#include "OmeXml.h"

#include "caryndel/StackError.h"

#include "MetadataText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace caryndel::ome {
namespace {

// Lets the unique_ptr in ParsePixels release the whole tree on each way out, including the
// exceptions thrown by Fail. Node pointers taken from the tree are valid only as long as that
// owner lives.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Compares the local name only, since libxml2 keeps a namespace prefix apart from it: both Pixels
// and ome:Pixels match "Pixels". A null node gives false, so the root of an empty document can be
// passed unchecked.
bool Named(const xmlNode* node, const char* name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::string(reinterpret_cast<const char*>(node->name)) == name;
}

// Looks at direct children only and returns the first match in document order, which is how
// ParsePixels settles on the first Image. The parent must not be null.
const xmlNode* FirstChild(const xmlNode* parent, const char* name)
{
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
        if (Named(child, name))
            return child;
    return nullptr;
}

std::optional<std::string> Attribute(const xmlNode* node, const char* name)
{
    // xmlGetProp hands over a copy that has to be released with xmlFree. An absent attribute gives
    // nullopt but an empty one gives an empty string, which Number then refuses as invalid.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) { }

    [[noreturn]] void Fail(const std::string& problem) const { throw StackError(path_, "the OME-XML " + problem); }

    // Absent and malformed are kept apart: a missing attribute returns nullopt for the caller to
    // decide on, while text that is not wholly a finite number throws.
    std::optional<double> Number(const xmlNode* node, const char* name) const
    {
        const std::optional<std::string> text = Attribute(node, name);
        if (!text)
            return std::nullopt;
        const std::optional<double> value = metadata::ParseNumber(*text);
        if (!value || !std::isfinite(*value))
            Fail(std::string("gives an invalid ") + name + " (\"" + *text + "\")");
        return value;
    }

    // A whole number from low to INT_MAX; fallback when the attribute is absent.
    std::optional<int> Count(const xmlNode* node, const char* name, int low, std::optional<int> fallback) const
    {
        const std::optional<double> value = Number(node, name);
        if (!value)
            return fallback;
        // The range is tested while the value is still a double, because converting one outside
        // int's range is undefined. So 2147483648 and 2.5 are refused, while "3.0" and "1e2" pass
        // as 3 and 100.
        if (*value < low || *value > std::numeric_limits<int>::max() || std::floor(*value) != *value)
            Fail(std::string("gives an invalid ") + name + " (" + *Attribute(node, name) + ")");
        return static_cast<int>(*value);
    }

private:
    // A reference, so the path must outlive the Reader; ParsePixels passes its own parameter,
    // which does.
    const std::string& path_;
};

// Call it straight after a failed parse, since libxml2 keeps only the latest error. Its messages
// end in a line break, which Trim removes before the line number is appended.
std::string LastXmlError()
{
    const xmlError* error = xmlGetLastError();
    if (error == nullptr || error->message == nullptr)
        return "not well-formed";
    return metadata::Trim(error->message) + " at line " + std::to_string(error->line);
}

} // namespace

size_t Pixels::PlaneIndex(int z, int c, int t) const
{
    // The letters after XY run from fastest to slowest, each stride being the product of the sizes
    // before it. With XYCZT, SizeC 2 and SizeZ 5, plane z 3, c 1, t 2 is 1 + 3 * 2 + 2 * 10 = 27.
    // Coordinates are not checked here, so callers must keep them below their sizes.
    size_t index = 0;
    size_t stride = 1;
    for (size_t i = 2; i < DimensionOrder.size(); ++i) {
        const char d = DimensionOrder[i];
        const int coordinate = d == 'Z' ? z : d == 'C' ? c : t;
        const int size = d == 'Z' ? SizeZ : d == 'C' ? SizeC : SizeT;
        index += stride * static_cast<size_t>(coordinate);
        stride *= static_cast<size_t>(size);
    }
    return index;
}

bool LooksLikeOme(const std::string& description)
{
    // Plain text such as an ImageJ description is turned away by its first character. The search
    // for ":OME" admits a prefixed root; whether the root really is OME is settled in ParsePixels.
    const size_t start = description.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || description[start] != '<')
        return false;
    return description.find("<OME", start) != std::string::npos || description.find(":OME", start) != std::string::npos;
}

Pixels ParsePixels(const std::string& path, const std::string& xml, const std::string& fileName, size_t pageCount)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    const Reader read(path);
    // xmlReadMemory takes the length as an int, so a longer text has to be refused before the
    // cast.
    if (xml.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        read.Fail("is too large");
    // No network, no messages on stderr; entities are not expanded.
    const std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "OME-XML", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        read.Fail("in the description cannot be parsed (" + LastXmlError() + ")");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!Named(root, "OME"))
        read.Fail("has no OME root element");
    const xmlNode* image = FirstChild(root, "Image");
    if (image == nullptr)
        read.Fail("lists no Image");
    const xmlNode* node = FirstChild(image, "Pixels");
    if (node == nullptr)
        read.Fail("gives the first Image no Pixels");

    Pixels p;
    const std::optional<int> sizeX = read.Count(node, "SizeX", 1, std::nullopt);
    const std::optional<int> sizeY = read.Count(node, "SizeY", 1, std::nullopt);
    if (!sizeX || !sizeY)
        read.Fail("gives the first Image no SizeX or SizeY");
    p.SizeX = *sizeX;
    p.SizeY = *sizeY;
    // Given a fallback, Count either returns a value or throws, so the result can be dereferenced
    // without a test, unlike SizeX and SizeY above.
    p.SizeZ = *read.Count(node, "SizeZ", 1, 1);
    p.SizeC = *read.Count(node, "SizeC", 1, 1);
    p.SizeT = *read.Count(node, "SizeT", 1, 1);
    if (const std::optional<std::string> order = Attribute(node, "DimensionOrder")) {
        // Sorting reduces the six valid orders to one: ZCT and TCZ both become CTZ, while a
        // repeated letter as in XYZZT gives TZZ and is refused. PlaneIndex depends on each letter
        // occurring once.
        std::string rest = order->size() == 5 ? order->substr(2) : "";
        std::sort(rest.begin(), rest.end());
        if (order->compare(0, 2, "XY") != 0 || rest != "CTZ")
            read.Fail("gives an invalid DimensionOrder (\"" + *order + "\")");
        p.DimensionOrder = *order;
    }
    p.PhysicalSizeX = read.Number(node, "PhysicalSizeX");
    p.PhysicalSizeZ = read.Number(node, "PhysicalSizeZ");
    p.TimeIncrement = read.Number(node, "TimeIncrement");
    p.PhysicalSizeXUnit = Attribute(node, "PhysicalSizeXUnit").value_or(p.PhysicalSizeXUnit);
    p.PhysicalSizeZUnit = Attribute(node, "PhysicalSizeZUnit").value_or(p.PhysicalSizeZUnit);
    p.TimeIncrementUnit = Attribute(node, "TimeIncrementUnit").value_or(p.TimeIncrementUnit);

    // Every plane needs a page of its own, so their number is bounded by
    // the file before anything is allocated for them.
    const uint64_t planes =
        uint64_t{static_cast<uint32_t>(p.SizeZ)} * static_cast<uint32_t>(p.SizeC) * static_cast<uint32_t>(p.SizeT);
    if (planes > pageCount)
        read.Fail("describes " + std::to_string(p.SizeZ) + " x " + std::to_string(p.SizeC) + " x " +
                  std::to_string(p.SizeT) + " (z x c x t) planes, but the file has " + std::to_string(pageCount) +
                  " pages");

    std::vector<const xmlNode*> tiffData;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        if (Named(child, "TiffData"))
            tiffData.push_back(child);
    // Marks planes that no TiffData element has placed yet; the loop at the end looks for it.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    p.PlanePages.assign(static_cast<size_t>(planes), kNone);
    if (tiffData.empty()) {
        for (size_t i = 0; i < p.PlanePages.size(); ++i)
            p.PlanePages[i] = static_cast<uint32_t>(i);
    }
    const std::optional<std::string> rootUuid = Attribute(root, "UUID");
    for (const xmlNode* data : tiffData) {
        if (const xmlNode* uuid = FirstChild(data, "UUID")) {
            xmlChar* content = xmlNodeGetContent(uuid);
            const std::string id = content != nullptr ? metadata::Trim(reinterpret_cast<const char*>(content)) : "";
            xmlFree(content);
            const std::optional<std::string> name = Attribute(uuid, "FileName");
            // With a UUID on the root the ids decide and FileName is ignored, so a renamed file
            // can still be read. Without one the file name decides, and an element giving no name
            // counts as this file's.
            const bool elsewhere = rootUuid ? id != metadata::Trim(*rootUuid) : (name && *name != fileName);
            if (elsewhere)
                read.Fail("stores planes of the first Image in another file (" + name.value_or(id) +
                          "); only single-file OME-TIFF can be read");
        }
        const std::optional<int> ifd = read.Count(data, "IFD", 0, std::nullopt);
        const int firstZ = *read.Count(data, "FirstZ", 0, 0);
        const int firstC = *read.Count(data, "FirstC", 0, 0);
        const int firstT = *read.Count(data, "FirstT", 0, 0);
        // Has to come before PlaneIndex, which would turn coordinates out of range into the index
        // of another plane or one past the end.
        if (firstZ >= p.SizeZ || firstC >= p.SizeC || firstT >= p.SizeT)
            read.Fail("has a TiffData element outside the image's planes");
        // Without IFD a TiffData element covers every plane from its first.
        const size_t start = p.PlaneIndex(firstZ, firstC, firstT);
        // With 12 planes and a start of 4, an element without IFD and PlaneCount puts planes 4 to
        // 11 on pages 0 to 7. With IFD 6 it puts only plane 4, on page 6.
        const int count = *read.Count(data, "PlaneCount", 0, ifd ? 1 : static_cast<int>(planes - start));
        const uint64_t page = static_cast<uint64_t>(ifd.value_or(0));
        // A PlaneCount reaching past the last plane is cut off, not refused, and where elements
        // overlap the later one wins. Pages count from 0 here but from 1 in the message.
        for (size_t k = 0; k < static_cast<size_t>(count) && start + k < p.PlanePages.size(); ++k) {
            if (page + k >= pageCount)
                read.Fail("puts a plane on page " + std::to_string(page + k + 1) + ", but the file has " +
                          std::to_string(pageCount) + " pages");
            p.PlanePages[start + k] = static_cast<uint32_t>(page + k);
        }
    }
    // Runs after all the elements, as they may fill the planes in any order. Going by coordinates
    // instead of index lets the message name the plane.
    for (int t = 0; t < p.SizeT; ++t)
        for (int c = 0; c < p.SizeC; ++c)
            for (int z = 0; z < p.SizeZ; ++z)
                if (p.PlanePages[p.PlaneIndex(z, c, t)] == kNone)
                    read.Fail("gives no page for plane z " + std::to_string(z) + ", c " + std::to_string(c) + ", t " +
                              std::to_string(t));
    return p;
}

} // namespace caryndel::ome
