/*
 * Turns the flat, bottom-first list of layer records into a tree of visible nodes, then searches
 * such a tree for the first node that plain pixel composition cannot handle. VisibleLayerTree
 * keeps a stack of open groups and moves each finished node into its parent;
 * FirstLayerNotComposable takes that result, so hidden layers are never reported. The nodes point
 * into the caller's vector of layers, which must therefore outlive the tree and stay unmoved.
 */
#include "psd/psd_layer_tree.hpp"

#include <map>

namespace {

bool HasAnyKey(const TPsdLayer& layer, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (layer.Keys.contains(key)) return true;
    return false;
}

// Keys are four characters padded with spaces, so "mul " matches and "mul" does not. An unknown
// key comes back in quotes.
std::string BlendModeName(const std::string& key)
{
    static const std::map<std::string, std::string> names = {
        {"pass", "Pass Through"}, {"norm", "Normal"},       {"diss", "Dissolve"},     {"dark", "Darken"},
        {"mul ", "Multiply"},     {"idiv", "Color Burn"},   {"lbrn", "Linear Burn"},  {"dkCl", "Darker Color"},
        {"lite", "Lighten"},      {"scrn", "Screen"},       {"div ", "Color Dodge"},  {"lddg", "Linear Dodge"},
        {"lgCl", "Lighter Color"}, {"over", "Overlay"},     {"sLit", "Soft Light"},   {"hLit", "Hard Light"},
        {"vLit", "Vivid Light"},  {"lLit", "Linear Light"}, {"pLit", "Pin Light"},    {"hMix", "Hard Mix"},
        {"diff", "Difference"},   {"smud", "Exclusion"},    {"fsub", "Subtract"},     {"fdiv", "Divide"},
        {"hue ", "Hue"},          {"sat ", "Saturation"},   {"colr", "Color"},        {"lum ", "Luminosity"}};
    const auto found = names.find(key);
    return found != names.end() ? found->second : "'" + key + "'";
}

// What keeps one node from being composed; "" when nothing does.
std::string Problem(const TPsdLayerNode& node)
{
    const TPsdLayer& layer = *node.Layer;
    const std::string name = "'" + layer.Name + "'";
    // The first test that matches decides the message, so the order matters: a layer holding both
    // "SoCo" and "vmsk" is called a shape layer by the later tests, not a fill layer or a layer
    // with a vector mask.
    if (HasAnyKey(layer, {"levl", "curv", "brit", "blnc", "blwh", "hue ", "hue2", "selc", "mixr", "grdm", "phfl",
                          "expA", "vibA", "nvrt", "post", "thrs", "clrL"}))
        return "adjustment layer " + name;
    // An artboard shows its background colour and clips its layers to its
    // rectangle.
    if (HasAnyKey(layer, {"artb", "artd", "abdd"})) return "artboard " + name;
    const bool vectorMask = HasAnyKey(layer, {"vmsk", "vsms"});
    if (HasAnyKey(layer, {"SoCo", "GdFl", "PtFl"})) return (vectorMask ? "shape layer " : "fill layer ") + name;
    const std::string kind = node.IsGroup ? "group " : "layer ";
    if (vectorMask) return kind + name + " with a vector mask";
    if (HasAnyKey(layer, {"lfx2", "lmfx", "lfxs", "lrFX"})) return kind + name + " with layer effects";
    if (layer.Clipped) return "clipped " + kind + name;
    // "pass" is accepted for groups alone; a plain layer that carries it is reported.
    const bool blendOk = layer.BlendMode == "norm" || (node.IsGroup && layer.BlendMode == "pass");
    if (!blendOk) return kind + name + " in blend mode " + BlendModeName(layer.BlendMode);
    if (!layer.DefaultBlendingRanges) return kind + name + " with blending ranges (Blend If)";
    // A disabled mask has no effect on the picture, so its feathering is no obstacle.
    if (layer.Mask && !layer.Mask->Disabled && layer.Mask->Feathered)
        return kind + name + " with a feathered layer mask";
    return "";
}

} // namespace

std::vector<TPsdLayerNode> VisibleLayerTree(const TPsdSource& source, const std::vector<TPsdLayer>& layers)
{
    // Walked from the top: a group's record opens it, its end marker closes it.
    struct TOpen {
        TPsdLayerNode Node;
        // True when the group or any group around it is hidden, so looking at the innermost open
        // group is enough.
        bool Hidden;
    };
    std::vector<TOpen> open;
    std::vector<TPsdLayerNode> top;
    auto hidden = [&] { return !open.empty() && open.back().Hidden; };
    // A group must be popped before it is added, or it would be moved into its own member list.
    auto add = [&](TPsdLayerNode node) { (open.empty() ? top : open.back().Node.Members).push_back(std::move(node)); };

    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        switch (layer->Section) {
        case TPsdSection::OpenGroup:
        case TPsdSection::ClosedGroup:
            // Hidden groups count towards the depth too. With 64 groups open the next one is
            // refused, which also bounds the recursion in FirstLayerNotComposable.
            if (open.size() >= MaxGroupDepth)
                source.Corrupt("groups nested more than " + std::to_string(MaxGroupDepth) + " deep");
            // A hidden group is pushed as well, so that its end marker closes it and not the group
            // around it.
            open.push_back({{&*layer, true, {}}, hidden() || layer->Hidden});
            break;
        case TPsdSection::GroupEnd:
            // An end marker with no group open is ignored.
            if (!open.empty()) {
                TOpen group = std::move(open.back());
                open.pop_back();
                if (!group.Hidden) add(std::move(group.Node));
            }
            break;
        case TPsdSection::Layer:
            if (!hidden() && !layer->Hidden) add({&*layer, false, {}});
            break;
        }
    }
    // Groups left open by a file without their end markers hold the rest.
    while (!open.empty()) {
        // The innermost group closes first, so each one lands in its parent before the parent is
        // moved on.
        TOpen group = std::move(open.back());
        open.pop_back();
        if (!group.Hidden) add(std::move(group.Node));
    }
    return top;
}

std::string FirstLayerNotComposable(const std::vector<TPsdLayerNode>& tree)
{
    for (const TPsdLayerNode& node : tree) {
        // A group is tested before its members, so its own problem is the one named when both have
        // one.
        if (std::string problem = Problem(node); !problem.empty()) return problem;
        if (std::string problem = FirstLayerNotComposable(node.Members); !problem.empty()) return problem;
    }
    return "";
}
