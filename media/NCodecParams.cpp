#include "media/NCodecParams.h"

#include <cctype>
#include <string>

#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/text/NString.h"

namespace {

// A decimal run, 0 when the text is none.
int64_t decimal(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return 0;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

void split(const std::string& model, std::string& name, int64_t& number)
{
    size_t letters = 0;
    while (letters < model.size() && std::isalpha(static_cast<unsigned char>(model[letters])) != 0)
        ++letters;
    name = model.substr(0, letters);
    const std::string rest = model.substr(letters);
    const size_t comma = rest.find(',');
    if (comma == std::string::npos)
        number = decimal(rest) * 100;
    else
        number = decimal(rest.substr(0, comma)) * 100 + decimal(rest.substr(comma + 1));
}

} // namespace

bool NVTIsHighCapacityModelIdentifier(const char* model)
{
    if (model == nullptr || *model == '\0')
        return false;
    static const char* const kFirstModels[] = { "iMac17,1", "iMacPro1,1", "MacBook9,1", "MacBookPro13,1" };
    std::string name;
    int64_t number = 0;
    split(model, name, number);
    for (const char* listed : kFirstModels) {
        std::string listedName;
        int64_t listedNumber = 0;
        split(listed, listedName, listedNumber);
        if (listedName == name && listedNumber <= number)
            return true;
    }
    return false;
}

bool NVTIsHighCapacityModel()
{
    NSmartPtr<NDeviceInfo> info = NDeviceInfo::shared();
    NSmartPtr<NString> model = info ? info->model() : nullptr;
    return model && NVTIsHighCapacityModelIdentifier(model->stdString().c_str());
}
