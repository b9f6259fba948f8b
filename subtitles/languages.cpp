#include "subtitles/languages.h"

#include <algorithm>
#include <array>
#include <optional>

namespace quillix::subtitles {
namespace {

struct Language {
  std::string_view twoLetters;    // ISO 639-1
  std::string_view threeLetters;  // ISO 639-2/T
  std::string_view name;          // in English
};

// Every ISO 639-1 code, in order of its two letters.
constexpr auto kLanguages = std::to_array<Language>({
    {"aa", "aar", "Afar"},
    {"ab", "abk", "Abkhazian"},
    {"ae", "ave", "Avestan"},
    {"af", "afr", "Afrikaans"},
    {"ak", "aka", "Akan"},
    {"am", "amh", "Amharic"},
    {"an", "arg", "Aragonese"},
    {"ar", "ara", "Arabic"},
    {"as", "asm", "Assamese"},
    {"av", "ava", "Avaric"},
    {"ay", "aym", "Aymara"},
    {"az", "aze", "Azerbaijani"},
    {"ba", "bak", "Bashkir"},
    {"be", "bel", "Belarusian"},
    {"bg", "bul", "Bulgarian"},
    {"bh", "bih", "Bihari languages"},
    {"bi", "bis", "Bislama"},
    {"bm", "bam", "Bambara"},
    {"bn", "ben", "Bengali"},
    {"bo", "bod", "Tibetan"},
    {"br", "bre", "Breton"},
    {"bs", "bos", "Bosnian"},
    {"ca", "cat", "Catalan"},
    {"ce", "che", "Chechen"},
    {"ch", "cha", "Chamorro"},
    {"co", "cos", "Corsican"},
    {"cr", "cre", "Cree"},
    {"cs", "ces", "Czech"},
    {"cu", "chu", "Church Slavic"},
    {"cv", "chv", "Chuvash"},
    {"cy", "cym", "Welsh"},
    {"da", "dan", "Danish"},
    {"de", "deu", "German"},
    {"dv", "div", "Divehi"},
    {"dz", "dzo", "Dzongkha"},
    {"ee", "ewe", "Ewe"},
    {"el", "ell", "Greek, Modern (1453-)"},
    {"en", "eng", "English"},
    {"eo", "epo", "Esperanto"},
    {"es", "spa", "Spanish"},
    {"et", "est", "Estonian"},
    {"eu", "eus", "Basque"},
    {"fa", "fas", "Persian"},
    {"ff", "ful", "Fulah"},
    {"fi", "fin", "Finnish"},
    {"fj", "fij", "Fijian"},
    {"fo", "fao", "Faroese"},
    {"fr", "fra", "French"},
    {"fy", "fry", "Western Frisian"},
    {"ga", "gle", "Irish"},
    {"gd", "gla", "Gaelic"},
    {"gl", "glg", "Galician"},
    {"gn", "grn", "Guarani"},
    {"gu", "guj", "Gujarati"},
    {"gv", "glv", "Manx"},
    {"ha", "hau", "Hausa"},
    {"he", "heb", "Hebrew"},
    {"hi", "hin", "Hindi"},
    {"ho", "hmo", "Hiri Motu"},
    {"hr", "hrv", "Croatian"},
    {"ht", "hat", "Haitian"},
    {"hu", "hun", "Hungarian"},
    {"hy", "hye", "Armenian"},
    {"hz", "her", "Herero"},
    {"ia", "ina", "Interlingua (International Auxiliary Language Association)"},
    {"id", "ind", "Indonesian"},
    {"ie", "ile", "Interlingue"},
    {"ig", "ibo", "Igbo"},
    {"ii", "iii", "Sichuan Yi"},
    {"ik", "ipk", "Inupiaq"},
    {"io", "ido", "Ido"},
    {"is", "isl", "Icelandic"},
    {"it", "ita", "Italian"},
    {"iu", "iku", "Inuktitut"},
    {"ja", "jpn", "Japanese"},
    {"jv", "jav", "Javanese"},
    {"ka", "kat", "Georgian"},
    {"kg", "kon", "Kongo"},
    {"ki", "kik", "Kikuyu"},
    {"kj", "kua", "Kuanyama"},
    {"kk", "kaz", "Kazakh"},
    {"kl", "kal", "Kalaallisut"},
    {"km", "khm", "Central Khmer"},
    {"kn", "kan", "Kannada"},
    {"ko", "kor", "Korean"},
    {"kr", "kau", "Kanuri"},
    {"ks", "kas", "Kashmiri"},
    {"ku", "kur", "Kurdish"},
    {"kv", "kom", "Komi"},
    {"kw", "cor", "Cornish"},
    {"ky", "kir", "Kirghiz"},
    {"la", "lat", "Latin"},
    {"lb", "ltz", "Luxembourgish"},
    {"lg", "lug", "Ganda"},
    {"li", "lim", "Limburgan"},
    {"ln", "lin", "Lingala"},
    {"lo", "lao", "Lao"},
    {"lt", "lit", "Lithuanian"},
    {"lu", "lub", "Luba-Katanga"},
    {"lv", "lav", "Latvian"},
    {"mg", "mlg", "Malagasy"},
    {"mh", "mah", "Marshallese"},
    {"mi", "mri", "Maori"},
    {"mk", "mkd", "Macedonian"},
    {"ml", "mal", "Malayalam"},
    {"mn", "mon", "Mongolian"},
    {"mr", "mar", "Marathi"},
    {"ms", "msa", "Malay"},
    {"mt", "mlt", "Maltese"},
    {"my", "mya", "Burmese"},
    {"na", "nau", "Nauru"},
    {"nb", "nob", "Bokmål, Norwegian"},
    {"nd", "nde", "Ndebele, North"},
    {"ne", "nep", "Nepali"},
    {"ng", "ndo", "Ndonga"},
    {"nl", "nld", "Dutch"},
    {"nn", "nno", "Norwegian Nynorsk"},
    {"no", "nor", "Norwegian"},
    {"nr", "nbl", "Ndebele, South"},
    {"nv", "nav", "Navajo"},
    {"ny", "nya", "Chichewa"},
    {"oc", "oci", "Occitan (post 1500)"},
    {"oj", "oji", "Ojibwa"},
    {"om", "orm", "Oromo"},
    {"or", "ori", "Oriya"},
    {"os", "oss", "Ossetian"},
    {"pa", "pan", "Panjabi"},
    {"pi", "pli", "Pali"},
    {"pl", "pol", "Polish"},
    {"ps", "pus", "Pushto"},
    {"pt", "por", "Portuguese"},
    {"qu", "que", "Quechua"},
    {"rm", "roh", "Romansh"},
    {"rn", "run", "Rundi"},
    {"ro", "ron", "Romanian"},
    {"ru", "rus", "Russian"},
    {"rw", "kin", "Kinyarwanda"},
    {"sa", "san", "Sanskrit"},
    {"sc", "srd", "Sardinian"},
    {"sd", "snd", "Sindhi"},
    {"se", "sme", "Northern Sami"},
    {"sg", "sag", "Sango"},
    {"si", "sin", "Sinhala"},
    {"sk", "slk", "Slovak"},
    {"sl", "slv", "Slovenian"},
    {"sm", "smo", "Samoan"},
    {"sn", "sna", "Shona"},
    {"so", "som", "Somali"},
    {"sq", "sqi", "Albanian"},
    {"sr", "srp", "Serbian"},
    {"ss", "ssw", "Swati"},
    {"st", "sot", "Sotho, Southern"},
    {"su", "sun", "Sundanese"},
    {"sv", "swe", "Swedish"},
    {"sw", "swa", "Swahili"},
    {"ta", "tam", "Tamil"},
    {"te", "tel", "Telugu"},
    {"tg", "tgk", "Tajik"},
    {"th", "tha", "Thai"},
    {"ti", "tir", "Tigrinya"},
    {"tk", "tuk", "Turkmen"},
    {"tl", "tgl", "Tagalog"},
    {"tn", "tsn", "Tswana"},
    {"to", "ton", "Tonga (Tonga Islands)"},
    {"tr", "tur", "Turkish"},
    {"ts", "tso", "Tsonga"},
    {"tt", "tat", "Tatar"},
    {"tw", "twi", "Twi"},
    {"ty", "tah", "Tahitian"},
    {"ug", "uig", "Uighur"},
    {"uk", "ukr", "Ukrainian"},
    {"ur", "urd", "Urdu"},
    {"uz", "uzb", "Uzbek"},
    {"ve", "ven", "Venda"},
    {"vi", "vie", "Vietnamese"},
    {"vo", "vol", "Volapük"},
    {"wa", "wln", "Walloon"},
    {"wo", "wol", "Wolof"},
    {"xh", "xho", "Xhosa"},
    {"yi", "yid", "Yiddish"},
    {"yo", "yor", "Yoruba"},
    {"za", "zha", "Zhuang"},
    {"zh", "zho", "Chinese"},
    {"zu", "zul", "Zulu"},
});

struct BibliographicCode {
  std::string_view bibliographic;  // ISO 639-2/B
  std::string_view terminology;    // ISO 639-2/T
};

// The codes that ISO 639-2/B spells differently from ISO 639-2/T, in order of the /B code.
constexpr auto kBibliographicCodes = std::to_array<BibliographicCode>({
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"}, {"cze", "ces"}, {"dut", "nld"},
    {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"}, {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"},
    {"may", "msa"}, {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
});

// Two-letter codes withdrawn from ISO 639-1 that older streams still write.
constexpr auto kWithdrawnCodes = std::to_array<BibliographicCode>({
    {"in", "ind"},
    {"iw", "heb"},
    {"ji", "yid"},
    {"jw", "jav"},
    {"mo", "ron"},
});

// The primary subtag of a tag ("pt" of "pt-BR", "zh" of "zh_Hant"), in lower case; empty when it
// is not two or three letters.
std::string primarySubtag(std::string_view tag) {
  const std::string_view primary = tag.substr(0, std::min(tag.find_first_of("-_"), tag.size()));
  if (primary.size() < 2 || primary.size() > 3) return {};
  std::string lower;
  for (const char c : primary) {
    const char folded = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (folded < 'a' || folded > 'z') return {};
    lower += folded;
  }
  return lower;
}

std::optional<std::string_view> terminologyCode(std::string_view primary) {
  if (primary.size() == 2) {
    const auto language =
        std::lower_bound(kLanguages.begin(), kLanguages.end(), primary,
                         [](const Language& each, std::string_view code) { return each.twoLetters < code; });
    if (language != kLanguages.end() && language->twoLetters == primary) return language->threeLetters;
    for (const auto& withdrawn : kWithdrawnCodes) {
      if (withdrawn.bibliographic == primary) return withdrawn.terminology;
    }
    return std::nullopt;
  }
  const auto code = std::lower_bound(
      kBibliographicCodes.begin(), kBibliographicCodes.end(), primary,
      [](const BibliographicCode& each, std::string_view wanted) { return each.bibliographic < wanted; });
  if (code != kBibliographicCodes.end() && code->bibliographic == primary) return code->terminology;
  return primary;
}

}  // namespace

std::string iso639_2(std::string_view bcp47) {
  const std::string primary = primarySubtag(bcp47);
  if (primary.empty()) return "und";
  return std::string(terminologyCode(primary).value_or("und"));
}

std::string languageName(std::string_view bcp47) {
  const std::string code = iso639_2(bcp47);
  for (const Language& language : kLanguages) {
    if (language.threeLetters == code) return std::string(language.name);
  }
  return std::string(bcp47);
}

}  // namespace quillix::subtitles
