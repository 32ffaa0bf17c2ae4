#include "outside/ocrsdk/Languages.h"

#include "outside/ocrsdk/EngineError.h"

#include <sstream>

namespace kf::ocrsdk {

namespace {

// Every language the recogniser has data for, vertical scripts as languages of their own.
constexpr Language kLanguages[REC_LANGUAGE_COUNT] = {
    {"Afrikaans", "afr"}, {"Amharic", "amh"}, {"Arabic", "ara"}, {"Assamese", "asm"},
    {"Azerbaijani", "aze"}, {"Azerbaijani (Cyrillic)", "aze_cyrl"}, {"Belarusian", "bel"}, {"Bengali", "ben"},
    {"Tibetan", "bod"}, {"Bosnian", "bos"}, {"Breton", "bre"}, {"Bulgarian", "bul"},
    {"Catalan", "cat"}, {"Cebuano", "ceb"}, {"Czech", "ces"}, {"Chinese (Simplified)", "chi_sim"},
    {"Chinese (Simplified, vertical)", "chi_sim_vert"}, {"Chinese (Traditional)", "chi_tra"},
    {"Chinese (Traditional, vertical)", "chi_tra_vert"}, {"Cherokee", "chr"},
    {"Corsican", "cos"}, {"Welsh", "cym"}, {"Danish", "dan"}, {"German", "deu"},
    {"Dhivehi", "div"}, {"Dzongkha", "dzo"}, {"Greek", "ell"}, {"English", "eng"},
    {"Middle English", "enm"}, {"Esperanto", "epo"}, {"Estonian", "est"}, {"Basque", "eus"},
    {"Faroese", "fao"}, {"Persian", "fas"}, {"Filipino", "fil"}, {"Finnish", "fin"},
    {"French", "fra"}, {"German (Fraktur)", "frk"}, {"Middle French", "frm"}, {"Western Frisian", "fry"},
    {"Scottish Gaelic", "gla"}, {"Irish", "gle"}, {"Galician", "glg"}, {"Ancient Greek", "grc"},
    {"Gujarati", "guj"}, {"Haitian Creole", "hat"}, {"Hebrew", "heb"}, {"Hindi", "hin"},
    {"Croatian", "hrv"}, {"Hungarian", "hun"}, {"Armenian", "hye"}, {"Inuktitut", "iku"},
    {"Indonesian", "ind"}, {"Icelandic", "isl"}, {"Italian", "ita"}, {"Old Italian", "ita_old"},
    {"Javanese", "jav"}, {"Japanese", "jpn"}, {"Japanese (vertical)", "jpn_vert"}, {"Kannada", "kan"},
    {"Georgian", "kat"}, {"Old Georgian", "kat_old"}, {"Kazakh", "kaz"}, {"Khmer", "khm"},
    {"Kyrgyz", "kir"}, {"Kurmanji", "kmr"}, {"Korean", "kor"}, {"Korean (vertical)", "kor_vert"},
    {"Lao", "lao"}, {"Latin", "lat"}, {"Latvian", "lav"}, {"Lithuanian", "lit"},
    {"Luxembourgish", "ltz"}, {"Malayalam", "mal"}, {"Marathi", "mar"}, {"Macedonian", "mkd"},
    {"Maltese", "mlt"}, {"Mongolian", "mon"}, {"Maori", "mri"}, {"Malay", "msa"},
    {"Burmese", "mya"}, {"Nepali", "nep"}, {"Dutch", "nld"}, {"Norwegian", "nor"},
    {"Occitan", "oci"}, {"Oriya", "ori"}, {"Punjabi", "pan"}, {"Polish", "pol"},
    {"Portuguese", "por"}, {"Pashto", "pus"}, {"Quechua", "que"}, {"Romanian", "ron"},
    {"Russian", "rus"}, {"Sanskrit", "san"}, {"Sinhala", "sin"}, {"Slovak", "slk"},
    {"Slovenian", "slv"}, {"Sindhi", "snd"}, {"Spanish", "spa"}, {"Old Spanish", "spa_old"},
    {"Albanian", "sqi"}, {"Serbian", "srp"}, {"Serbian (Latin)", "srp_latn"}, {"Sundanese", "sun"},
    {"Swahili", "swa"}, {"Swedish", "swe"}, {"Syriac", "syr"}, {"Tamil", "tam"},
    {"Tatar", "tat"}, {"Telugu", "tel"}, {"Tajik", "tgk"}, {"Thai", "tha"},
    {"Tigrinya", "tir"}, {"Tongan", "ton"}, {"Turkish", "tur"}, {"Uyghur", "uig"},
    {"Ukrainian", "ukr"}, {"Urdu", "urd"}, {"Uzbek", "uzb"}, {"Uzbek (Cyrillic)", "uzb_cyrl"},
    {"Vietnamese", "vie"}, {"Yiddish", "yid"}, {"Yoruba", "yor"},
};

} // namespace

const Language& languageAt(std::int32_t language)
{
    if (language < 0 || language >= REC_LANGUAGE_COUNT)
        throw EngineError(REC_ERR_PARAMETER, "there is no language " + std::to_string(language));
    return kLanguages[language];
}

LanguageStates statesOf(const std::string& selection)
{
    LanguageStates states{};
    std::istringstream names(selection);
    for (std::string name; std::getline(names, name, '+');)
        for (int i = 0; i < REC_LANGUAGE_COUNT; ++i)
            if (name == kLanguages[i].dataName) states[i] = REC_LANGUAGE_ON;
    return states;
}

std::string selectionOf(const LanguageStates& states)
{
    std::string selection;
    for (int i = 0; i < REC_LANGUAGE_COUNT; ++i) {
        if (states[i] != REC_LANGUAGE_OFF && states[i] != REC_LANGUAGE_ON)
            throw EngineError(REC_ERR_PARAMETER, "language state " + std::to_string(states[i]) + " of " + kLanguages[i].name);
        if (states[i] == REC_LANGUAGE_ON) selection += (selection.empty() ? "" : "+") + std::string(kLanguages[i].dataName);
    }
    if (selection.empty()) throw EngineError(REC_ERR_LANGUAGE, "no language is selected");
    return selection;
}

} // namespace kf::ocrsdk
