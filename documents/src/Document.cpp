#include <pixcomp/documents/Document.h>
#include <pixcomp/documents/Messages.h>

namespace pixcomp::documents {

std::string DocumentNode::Title() const {
    // An unnamed layer is known by its PNG.
    return (kind == Kind::Layer ? std::string("layer ") : groupWord + " ") +
           Quoted(name.empty() && kind == Kind::Layer ? src : name);
}

}  // namespace pixcomp::documents
