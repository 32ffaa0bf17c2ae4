/*
 * Converts between the bytes of a compound file and a tree of DocNode, with libgsf working in
 * memory only. Reading opens the bytes as an OLE2 container and copies its storages and streams
 * recursively into nodes that keep no libgsf object; writing walks such a tree the same way into a
 * memory sink and copies the finished bytes out. Failures found on the way are thrown as
 * HResultError, and the GRef holders drop their libgsf references during unwinding.
 */
#include "platform/com/CompoundFile.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

#include <algorithm>

namespace kf::com::detail {
namespace {

using kf::core::HResultError;

// Holds one GObject reference.
template <typename T> struct GRef {
    T* object = nullptr;
    // Takes over the reference a libgsf constructor hands out, so none is added here. Copying is
    // deleted because two holders would give back the same reference twice.
    explicit GRef(T* adopted) : object(adopted) {}
    ~GRef() { if (object) g_object_unref(object); }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

// Appends folder's elements to node in libgsf's index order, depth first. A throw leaves node
// partly filled, and readCompoundFile then discards the whole tree.
void readChildren(GsfInfile* folder, DocNode& node)
{
    const int count = gsf_infile_num_children(folder);
    for (int i = 0; i < count; ++i) {
        GRef<GsfInput> child(gsf_infile_child_by_index(folder, i));
        if (!child.object) throw HResultError(STG_E_FILEALREADYEXISTS, "unreadable element in compound file");
        auto element = std::make_shared<DocNode>();
        element->name = gsf_infile_name_by_index(folder, i);
        // A stream answers -1 children; a storage, even an empty one, 0 or more.
        if (GSF_IS_INFILE(child.object) && gsf_infile_num_children(GSF_INFILE(child.object)) >= 0) {
            element->isStorage = true;
            readChildren(GSF_INFILE(child.object), *element);
        } else {
            // The buffer gets its full size first because the read copies into it. An empty stream
            // skips the read and stays an empty vector.
            element->data.resize(static_cast<std::size_t>(gsf_input_size(child.object)));
            if (!element->data.empty() && !gsf_input_read(child.object, element->data.size(), element->data.data()))
                throw HResultError(STG_E_FILEALREADYEXISTS, "truncated stream \"" + element->name + "\" in compound file");
        }
        node.children.push_back(std::move(element));
    }
}

void writeChildren(GsfOutfile* folder, const DocNode& node)
{
    for (const auto& element : node.children) {
        GRef<GsfOutput> child(gsf_outfile_new_child(folder, element->name.c_str(), element->isStorage));
        if (!child.object) throw HResultError(E_FAIL, "cannot add \"" + element->name + "\" to a compound file");
        if (element->isStorage)
            writeChildren(GSF_OUTFILE(child.object), *element);
        else if (!element->data.empty() && !gsf_output_write(child.object, element->data.size(), element->data.data()))
            throw HResultError(E_FAIL, "cannot write stream \"" + element->name + "\"");
        // A storage gets here only after its own children are written and closed. Closing
        // explicitly lets a failure to finish the element be reported.
        if (!gsf_output_close(child.object)) throw HResultError(E_FAIL, "cannot close \"" + element->name + "\"");
    }
}

} // namespace

// The result shares ownership, so it stays usable after removeChild takes the node out of the
// tree.
std::shared_ptr<DocNode> DocNode::child(std::string_view childName) const
{
    for (const auto& element : children)
        if (kf::core::equalsNoCase(element->name, childName)) return element;
    return nullptr;
}

bool DocNode::removeChild(std::string_view childName)
{
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](const auto& element) { return kf::core::equalsNoCase(element->name, childName); });
    if (found == children.end()) return false;
    children.erase(found);
    return true;
}

std::shared_ptr<DocNode> readCompoundFile(std::string_view bytes)
{
    // FALSE leaves the bytes with the caller, so they must stay valid during the call; afterwards
    // the nodes hold their own copies.
    GRef<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE));
    GError* error = nullptr;
    GRef<GsfInfile> file(gsf_infile_msole_new(input.object, &error));
    if (!file.object) {
        // The message is copied before g_error_free destroys it.
        const std::string detail = error ? error->message : "unknown format";
        if (error) g_error_free(error);
        throw HResultError(STG_E_FILEALREADYEXISTS, "not a compound file (" + detail + ")");
    }
    auto root = std::make_shared<DocNode>();
    root->isStorage = true;
    readChildren(file.object, *root);
    return root;
}

std::string writeCompoundFile(const DocNode& root)
{
    GRef<GsfOutput> sink(gsf_output_memory_new());
    {
        // The inner scope releases the container before the sink is read. Closing the container
        // writes its directory and block tables, so it must follow writeChildren.
        GRef<GsfOutfile> file(gsf_outfile_msole_new(sink.object));
        writeChildren(file.object, root);
        if (!gsf_output_close(GSF_OUTPUT(file.object))) throw HResultError(E_FAIL, "cannot finish a compound file");
    }
    if (!gsf_output_is_closed(sink.object)) gsf_output_close(sink.object);
    const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.object));
    const auto size = static_cast<std::size_t>(gsf_output_size(sink.object));
    // The buffer belongs to sink and goes with it on return, hence the copy; the explicit size
    // keeps zero bytes inside the data.
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

} // namespace kf::com::detail
