/*
 * Describes the About box as static data: the returned template only views the control array, so
 * both last for the whole program and a caller may keep the reference.
 */
#include "platform/VersionInfo.h"
#include "control/ControlIds.h"
#include "ui/DialogTemplate.h"

namespace {
using enum ControlKind;

const ControlTemplate kControls[] = {
    {kNoControlId, Icon, "", 11, 17, 20, 20, 0},
    {kNoControlId, Label, "Marovinde Version 1.0", 40, 10, 119, 8, 0},
    {kNoControlId, Label, version::kLegalCopyright, 40, 25, 119, 8, 0},
    {ids::kOk, PushButton, "OK", 178, 7, 50, 14, style::kDefaultButton | style::kTabStop},
};
}  // namespace

const DialogTemplate& AboutDialogTemplate()
{
    // One object serves every call; its empty last field means no list items.
    static const DialogTemplate kTemplate{
        100, "Marovindeのﾊﾞｰｼﾞｮﾝ情報", 235, 55, false, "ＭＳ Ｐゴシック", 9, kControls, {},
    };
    return kTemplate;
}
