// zvtool ui splitview, ui formatter, ui stringprompt, mainwindow remove: the main window's rules seen from the
// shell.
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/mainwindow/ZVMainWindowAlerts.h"
#include "app/mainwindow/ZVSplitViewModel.h"
#include "app/mainwindow/ZVStringRequesterRules.h"
#include "app/mainwindow/ZVTextFieldFormatters.h"

namespace {

std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (size_t at = text.find(',');; at = text.find(',', start)) {
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return out;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string formatted(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

int splitView(const zvtool::Arguments& arguments)
{
    zvtool::Arguments events;
    if (!zvtool::checkSyntax(arguments, { { "--width" }, {}, 1, 1000 }, &events))
        return 2;
    double width = 1000;
    if (!zvtool::doubleOption(arguments, "--width", 1000, 600, 100000, width))
        return 2;
    ZVSplitViewModel split;
    split.setDelegate([](bool hidden) { std::printf("notify %s\n", hidden ? "hidden" : "shown"); });
    for (const std::string& event : events) {
        const size_t colon = event.find(':');
        const std::string name = event.substr(0, colon);
        double value = 0;
        if (colon != std::string::npos && !zvtool::parseDouble(event.substr(colon + 1), -100000, 100000, value))
            return zvtool::usageError("ui splitview: bad number in " + event);
        const bool valued = colon != std::string::npos;
        if (name == "down" && valued) {
            // The drag starts only inside the divider's grab area.
            if (split.hitsDivider(value, width))
                split.mouseDown(value, split.leftWidth(width));
        } else if (name == "drag" && valued) {
            split.mouseDragged(value);
        } else if (name == "up" && !valued) {
            split.mouseUp(split.leftWidth(width));
        } else if (name == "hide" && !valued) {
            split.setLeftViewHidden(true);
        } else if (name == "show" && !valued) {
            split.setLeftViewHidden(false);
        } else if (name == "divider" && valued) {
            split.setDividerPosition(value);
        } else {
            return zvtool::usageError("ui splitview: unknown event " + event);
        }
        std::printf("left %s %s\n", split.isLeftViewHidden() ? "hidden" : "shown",
            formatted(split.isLeftViewHidden() ? split.widthConstant() : split.leftWidth(width)).c_str());
    }
    return 0;
}

int formatter(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--max", "--digits" }, {}, 2, 2 }, &words))
        return 2;
    NSmartPtr<NString> text = NString::stringWithStdString(words[1]);
    bool accepted = false;
    NSmartPtr<NString> cut;
    if (words[0] == "port") {
        accepted = ZVTextFieldPortFormatter::isPartialStringValid(text);
    } else if (words[0] == "number") {
        int64_t maximum = 0, digits = 0;
        if (!zvtool::integerOption(arguments, "--max", INT64_MAX, INT64_MIN, INT64_MAX, maximum)
            || !zvtool::integerOption(arguments, "--digits", 42, 0, 1000, digits))
            return 2;
        ZVTextFieldNumberFormatter number;
        number.setMaximum(maximum);
        number.setMaximumIntegerDigits(uint32_t(digits));
        accepted = number.isPartialStringValid(text);
    } else if (words[0] == "maxlength") {
        int64_t maximum = 0;
        if (!zvtool::integerOption(arguments, "--max", 255, 0, INT64_MAX, maximum))
            return 2;
        ZVTextFieldMaxLengthFormatter length;
        length.setMaxLength(maximum);
        accepted = length.isPartialStringValid(text, &cut);
    } else {
        return zvtool::usageError("ui formatter port|number|maxlength TEXT");
    }
    if (cut != nullptr)
        std::printf("cut %s\n", cut->stdString().c_str());
    else
        std::printf("%s\n", accepted ? "accepted" : "refused");
    return 0;
}

int stringPrompt(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--disallowed" }, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NMutableArray> disallowed = NMutableArray::array();
    for (const std::string& name : commaList(zvtool::option(arguments, "--disallowed")))
        disallowed->addObject(NString::stringWithStdString(name));
    ZVStringRequesterRules rules;
    rules.setUnallowedStrings(disallowed);
    // What the field keeps of a longer paste.
    ZVTextFieldMaxLengthFormatter length;
    length.setMaxLength(ZVStringRequesterRules::kMaxLength);
    NSmartPtr<NString> text = NString::stringWithStdString(words[0]);
    NSmartPtr<NString> cut;
    rules.setText(length.isPartialStringValid(text, &cut) ? text : cut);
    std::printf(
        "ok %s\nname %s\n", rules.isValueCorrect() ? "enabled" : "disabled", rules.categoryName()->stdString().c_str());
    return 0;
}

int removeAlert(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--local", "--cloud", "--connected", "--product" }, {}, 0, 0 }))
        return 2;
    const std::vector<std::string> local = commaList(zvtool::option(arguments, "--local"));
    const std::vector<std::string> cloud = commaList(zvtool::option(arguments, "--cloud"));
    bool connected = false;
    for (const std::string& name : commaList(zvtool::option(arguments, "--connected"))) {
        for (const auto* list : { &local, &cloud }) {
            for (const std::string& each : *list)
                connected = connected || each == name;
        }
    }
    ZVMainWindowAlert alert;
    if (!ZVMainWindowRemovalAlert(
            local, cloud, connected, zvtool::option(arguments, "--product", "Orbelia Vantoria"), alert))
        return 0;
    if (alert.refusal) {
        std::printf("refusal\t%s\t%s\n", escaped(alert.message).c_str(), escaped(alert.informative).c_str());
        return 0;
    }
    std::string buttons;
    for (const std::string& button : alert.buttons)
        buttons += (buttons.empty() ? "" : ",") + button;
    std::printf("alert %d\t%s\t%s\t%s\n", alert.style, escaped(alert.message).c_str(),
        escaped(alert.informative).c_str(), buttons.c_str());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ui splitview",
    "[--width W] EVENT... (down:X drag:X up hide show divider:POS; prints \"left shown|hidden WIDTH\" after each and "
    "\"notify shown|hidden\" for each visibility change)",
    splitView);
ZV_TOOL_COMMAND(
    "ui formatter", "port|number|maxlength TEXT [--max N] [--digits D] (accepted, refused or \"cut TEXT\")", formatter);
ZV_TOOL_COMMAND(
    "ui stringprompt", "[--disallowed A,B,...] TEXT (\"ok enabled|disabled\" and \"name TRIMMED\")", stringPrompt);
ZV_TOOL_COMMAND("mainwindow remove",
    "[--local NAME,...] [--cloud NAME,...] [--connected NAME,...] [--product NAME] (the removal alert: \"alert "
    "STYLE<TAB>MESSAGE<TAB>INFORMATIVE<TAB>BUTTONS\" or \"refusal<TAB>MESSAGE<TAB>INFORMATIVE\"; nothing for none)",
    removeAlert);
