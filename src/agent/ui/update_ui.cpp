/*
 * Turns the updater's state into what the user sees: a banner, a modal layer, a status line and
 * the update card of the settings page. render decides which of these a state calls for, and the
 * helpers above it write the HTML. embedded returns the banner and layer for building into a page.
 * Shown keeps the last rendered content, so refresh_script yields a script only when something
 * visible has changed. Buttons do no work themselves; they post a command word to the host.
 */
#include "agent/ui/update_ui.h"

#include "agent/l10n/l10n.h"
#include "agent/ui/encode.h"
#include "agent/ui/icons.h"

namespace halvo::update_ui {
namespace {

using updater::Stage;

// The language is asked for at each call, so a language change alters the rendered text and Shown
// sees it as new content.
std::string_view tx(std::string_view tr, std::string_view en) { return l10n::text(tr, en); }

// Holds both languages so that the rows can be compile-time constants; make_button picks one when
// the button is drawn.
struct ButtonRow {
  std::string_view css_class;
  std::string_view command;
  std::string_view tr;
  std::string_view en;
};

// Rows with the same command differ only in wording: updating now, updating and restarting now all
// post "update-now". The label suits the situation, and the receiver must tell the cases apart
// from its own state.
constexpr ButtonRow kUpdateNow{"primary-button", "update-now", "Şimdi güncelle", "Update now"};
constexpr ButtonRow kUpdate{"primary-button", "update-now", "Güncelle", "Update"};
constexpr ButtonRow kRestartNow{"primary-button", "update-now", "Şimdi yeniden başlat", "Restart now"};
constexpr ButtonRow kTryNow{"secondary-button", "update-retry", "Şimdi dene", "Try now"};
constexpr ButtonRow kTryAgain{"secondary-button", "update-retry", "Tekrar dene", "Try again"};
constexpr ButtonRow kDownload{"primary-button", "update-download", "İndir", "Download"};
constexpr ButtonRow kOpenDownloadPage{"primary-button", "update-download", "İndirme sayfasını aç",
                                      "Open download page"};
constexpr ButtonRow kLater{"secondary-button", "update-later", "Daha sonra", "Later"};

// The parts are inserted as given. The command sits in a single-quoted string inside a
// double-quoted attribute, so it must contain neither kind of quote.
std::string make_button(std::string_view css_class, std::string_view command, std::string_view label) {
  std::string out = "<button class=\"";
  out += css_class;
  out += "\" onclick=\"window.ipc.postMessage('";
  out += command;
  out += "')\">";
  out += label;
  out += "</button>";
  return out;
}

std::string make_button(const ButtonRow& button) {
  return make_button(button.css_class, button.command, tx(button.tr, button.en));
}

// `text` and `buttons` are inserted as HTML, so anything not fixed must be escaped beforehand.
// Empty buttons still leave the empty actions container in place.
std::string banner(std::string_view tone, std::string_view icon, std::string_view text, const std::string& buttons) {
  std::string out = "<div class=\"update-banner\" data-tone=\"";
  out += tone;
  out += "\" role=\"status\"><span class=\"update-icon\">";
  ui::svg_into(out, icon);
  out += "</span><p>";
  out += text;
  out += "</p><div class=\"update-actions\">";
  out += buttons;
  out += "</div></div>";
  return out;
}

std::string dismiss_button() {
  // The button shows only an icon, so this text serves as both its tooltip and its accessible
  // name.
  const auto label = tx("Kapat", "Close");
  std::string out = "<button class=\"icon\" title=\"";
  out += label;
  out += "\" aria-label=\"";
  out += label;
  out += "\" onclick=\"window.ipc.postMessage('update-dismiss')\">";
  ui::svg_into(out, "close");
  out += "</button>";
  return out;
}

std::string quit_button() {
  std::string out = "<button class=\"quiet-button\" onclick=\"window.ipc.postMessage('quit-ask')\">";
  ui::svg_into(out, "exit");
  out += "<span>";
  out += tx("Çıkış Yap", "Quit");
  out += "</span></button>";
  return out;
}

std::string progress_line(const std::string& text) {
  return "<p class=\"update-progress\" role=\"status\">" + text + "</p>";
}

// Fills the parts common to the sheets; `extra`, `actions`, `trailing` and `single_action` keep
// their defaults until the caller sets them.
Sheet sheet_of(std::string_view css_class, std::string_view role, std::string_view icon, std::string_view title,
               std::string paragraph) {
  Sheet s;
  s.css_class = css_class;
  s.role = role;
  s.icon = icon;
  s.title = title;
  s.paragraph = std::move(paragraph);
  return s;
}

bool offered(const updater::View& v) { return v.version.has_value(); }

// The first matching state decides the actions: work in progress, then an offer that was given up
// on, then a plain offer. With no version known and nothing in progress, the sheet has no action
// and only the quit button remains.
std::string lock_sheet(const updater::View& v) {
  auto s = sheet_of("update-lock", "alertdialog", "lock", tx("Güncelleme gerekli", "Update required"),
                    reason(v.last_failure));
  // Can be appended without a check, because reason() gives either an empty string or a sentence
  // that ends in a space.
  s.paragraph +=
      tx("Halvo'u kullanmaya devam etmek için güncellemeniz gerekiyor. Güncelleme tamamlanana kadar telefonunuz "
         "bu bilgisayara bağlanamaz.",
         "Please update Halvo to keep using it. Your phone can't connect to this computer until the update is "
         "done.");
  if (auto text = progress(v.stage, v.progress)) {
    s.actions = progress_line(*text);
    s.single_action = true;
  } else if (offered(v) && v.gave_up) {
    s.actions = make_button(kTryAgain) + make_button(kOpenDownloadPage);
  } else if (offered(v)) {
    s.actions = make_button(kUpdateNow);
    s.single_action = true;
  }
  // Added in every state, since the lock sheet has no Later button and quitting is the other way
  // out.
  s.trailing = quit_button();
  return sheet(s);
}

// The order of the tests is the priority, and the first match wins. With a version offered,
// failures at 2, gave_up false and auto_update on, the result is the warning that promises another
// attempt, even if `ready` is also set.
std::string update_banner(const updater::View& v) {
  if (auto text = progress(v.stage, v.progress)) return banner("info", "update", *text, {});
  // Without an offer there is at most the confirmation after an update. The empty string otherwise
  // returned makes refresh_script clear an earlier banner.
  if (!offered(v)) {
    if (!v.just_updated) return {};
    return banner("ok", "check",
                  tx("Halvo güncellendi ve kullanıma hazır.", "Halvo has been updated and is ready to use."),
                  dismiss_button());
  }
  // Must come before the failure count: an update given up on after failures would otherwise be
  // described as one that will be tried again.
  if (v.gave_up) {
    return banner(
        "warn", "download",
        tx("Güncelleme otomatik olarak kurulamadı. Halvo'u kullanmaya devam edebilir, yeni sürümü web sitemizden "
           "indirebilirsiniz.",
           "The update couldn't be installed automatically. You can keep using Halvo and download the new "
           "version from our website."),
        make_button(kTryAgain) + make_button(kDownload));
  }
  if (v.failures != 0) {
    // The automatic setting changes only the sentence, because without it no retry may be
    // promised; the button is the same.
    return banner("warn", "update",
                  v.auto_update
                      ? tx("Güncelleme şu an kurulamadı. Halvo'u kullanmaya devam edebilirsiniz; biraz sonra "
                           "yeniden denenecek.",
                           "The update couldn't be installed right now. You can keep using Halvo; we'll try "
                           "again shortly.")
                      : tx("Güncelleme şu an kurulamadı. Halvo'u kullanmaya devam edebilir, dilediğiniz zaman "
                           "yeniden deneyebilirsiniz.",
                           "The update couldn't be installed right now. You can keep using Halvo and try again "
                           "whenever you like."),
                  make_button(kTryNow));
  }
  if (v.ready) {
    return banner("info", "update",
                  tx("Güncelleme hazır. Telefonunuzun bağlantısı bitince otomatik olarak kurulacak.",
                     "An update is ready. It will install automatically once your phone disconnects."),
                  make_button(kRestartNow));
  }
  // `prompt` asks for the user's decision even when automatic updates are on. What remains below
  // is the automatic case with nothing to decide, hence a banner without buttons.
  if (!v.auto_update || v.prompt) {
    return banner("info", "update", tx("Halvo için yeni bir güncelleme var.", "A new update is available for Halvo."),
                  make_button(kUpdate));
  }
  return banner("info", "update",
                tx("Yeni güncelleme arka planda hazırlanıyor.", "A new update is being prepared in the background."),
                {});
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Once a first non-space character exists, a last one does too, so the length cannot go wrong.
  // For "  a b\n" first is 2 and last is 4, giving 3 characters, "a b". The result is a view into
  // the input.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string offer_sheet(const updater::View& v) {
  // After giving up, the sheet offers the manual download instead of another attempt; the retry
  // button stays in the banner, which render draws alongside.
  if (v.gave_up) {
    auto s = sheet_of("update-modal", "dialog", "download",
                      tx("Güncelleme kurulamadı", "The update couldn't be installed"), reason(v.last_failure));
    s.paragraph +=
        tx("Yeni sürümü web sitemizden indirip kurabilirsiniz. Ayarlarınız ve eşleştirdiğiniz cihazlar korunur.",
           "You can download the new version from our website. Your settings and paired devices are kept.");
    s.actions = make_button(kLater) + make_button(kOpenDownloadPage);
    return sheet(s);
  }
  auto s = sheet_of("update-modal", "dialog", "update", tx("Yeni güncelleme mevcut", "Update available"),
                    std::string(tx("Güncelleme birkaç saniye sürer; telefon bağlantısı kısa süre kesilir.",
                                   "Updating takes a few seconds and your phone will briefly disconnect.")));
  // The notes come from the view, so they are escaped here before they become HTML. Notes of
  // nothing but whitespace add no paragraph.
  if (auto notes = trim(v.notes); !notes.empty()) s.extra = "<p class=\"update-notes\">" + ui::escape(notes) + "</p>";
  s.actions = make_button(kLater) + make_button(kUpdateNow);
  return sheet(s);
}

// The NUL separators keep the parts apart: without them "ab" + "c" and "a" + "bc" would compare
// equal and a change could be missed. They are appended as characters, since a "\0" string literal
// would append nothing.
std::string joined(const Rendered& r) {
  std::string out = r.banner;
  out += '\0';
  out += r.layer;
  out += '\0';
  out += r.status;
  return out;
}

}  // namespace

// Having a value also tells callers that an update is being downloaded, prepared or installed;
// other stages, Checking among them, give nullopt.
std::optional<std::string> progress(Stage stage, std::uint8_t percent) {
  switch (stage) {
    case Stage::Downloading: {
      const auto number = std::to_string(percent);
      // Passing the codes themselves to l10n::text reveals the current language. That is needed
      // because Turkish puts the sign first: 42 becomes %42 in Turkish and 42% in English.
      return l10n::text("tr", "en") == "tr" ? "Güncelleme indiriliyor… %" + number
                                            : "Downloading the update… " + number + "%";
    }
    case Stage::Preparing: return std::string(tx("Güncelleme hazırlanıyor…", "Getting the update ready…"));
    case Stage::Restarting:
      return std::string(tx("Güncelleme kuruluyor. Halvo birazdan yeniden açılacak.",
                            "Installing the update. Halvo will reopen in a moment."));
    default: return std::nullopt;
  }
}

// Returns plain text, not HTML, and the first matching case wins. An absent view means updates are
// off, which is different from a view with nothing to report.
std::string status(const MaybeView& view) {
  if (!view)
    return std::string(
        tx("Bu Halvo kopyasında güncellemeler kapalı.", "Updates are turned off for this copy of Halvo."));
  const auto& v = *view;
  if (v.managed_by_package_manager) {
    return std::string(tx("Bu Halvo kopyası sistemin paket yöneticisiyle güncellenir.",
                          "This copy of Halvo gets its updates through the system's package manager."));
  }
  if (v.stage == Stage::Checking) return std::string(tx("Güncellemeler denetleniyor…", "Checking for updates…"));
  if (auto text = progress(v.stage, v.progress)) return *text;
  // A known offer outranks the outcome of the last check, so a failed check does not hide it.
  if (offered(v)) return std::string(tx("Yeni bir güncelleme var.", "A new update is available."));
  if (v.check_outcome == updater::CheckOutcome::Failed) {
    return std::string(tx("Şu an güncellemelere bakılamadı. Biraz sonra yeniden denenecek.",
                          "Couldn't check for updates right now. We'll try again shortly."));
  }
  // Without an outcome, `checked` alone is enough to say up to date. With neither, the status
  // stays empty rather than claim something unconfirmed.
  if (v.check_outcome == updater::CheckOutcome::UpToDate || (!v.check_outcome && v.checked)) {
    return std::string(tx("Halvo güncel.", "Halvo is up to date."));
  }
  return {};
}

// The message is escaped here, so callers may insert the result as HTML. The trailing space
// separates it from the sentence they append.
std::string reason(std::optional<updater::Failure> failure) {
  if (!failure) return {};
  return ui::escape(updater::message(*failure)) + " ";
}

// All fields go in as HTML, so escaping is up to whoever fills them, as reason() and offer_sheet
// do. The fixed title id requires that only one sheet is on the page at a time; render keeps to
// this by setting the layer once.
std::string sheet(const Sheet& s) {
  std::string out = "<div class=\"";
  out += s.css_class;
  out += "\" role=\"";
  out += s.role;
  out += "\" aria-modal=\"true\" aria-labelledby=\"update-title\"><div class=\"sheet\"><div class=\"badge\">";
  ui::svg_into(out, s.icon);
  out += "</div><h2 id=\"update-title\">";
  out += s.title;
  out += "</h2><p>";
  out += s.paragraph;
  out += "</p>";
  out += s.extra;
  out += "<div class=\"action-group";
  if (s.single_action) out += " single";
  out += "\">";
  out += s.actions;
  out += "</div>";
  out += s.trailing;
  out += "</div></div>";
  return out;
}

std::string button(std::string_view label) { return make_button("primary-button", "update-now", label); }

Rendered render(const MaybeView& view) {
  Rendered r;
  r.status = status(view);
  if (!view) return r;
  // A required update replaces everything else: the banner stays empty and `prompt` is not
  // consulted, because the lock sheet already covers the choice.
  if (view->required) {
    r.layer = lock_sheet(*view);
    return r;
  }
  r.banner = update_banner(*view);
  if (view->prompt) r.layer = offer_sheet(*view);
  return r;
}

// The status is dropped here, as settings_card works it out again for its own line.
Embedded embedded(const MaybeView& view) {
  auto r = render(view);
  return {std::move(r.banner), std::move(r.layer)};
}

// Marks this view's content as already on the page. It should be given the view the page was built
// from, or the next refresh compares against something else.
void Shown::record(const MaybeView& view) { SHOWN = joined(render(view)); }

std::optional<std::string> Shown::refresh_script(const MaybeView& view) {
  const auto r = render(view);
  auto content = joined(r);
  if (content == SHOWN) return std::nullopt;
  // Stored before the script has run, so a caller that takes the script must evaluate it. If it
  // were dropped, the page would stay behind until the content changed again.
  SHOWN = std::move(content);
  std::string out =
      "{const set=(id,html)=>{const node=document.getElementById(id);if(node)node.innerHTML=html;};"
      "set('update-banner',";
  out += ui::script(r.banner);
  out += ");set('update-layer',";
  out += ui::script(r.layer);
  // The status is plain text and goes in through textContent, while the banner and layer are
  // finished HTML and use innerHTML. The element belongs to the settings card, so its absence is
  // tolerated.
  out += ");const status=document.getElementById('update-status');if(status)status.textContent=";
  out += ui::script(r.status);
  out += ";}";
  return out;
}

void Shown::refresh(ui::WebView& web_view, const MaybeView& view) {
  if (auto script = refresh_script(view)) web_view.evaluate_script(*script);
}

std::string settings_card(const settings::Settings& settings, const MaybeView& view) {
  const auto title = tx("Otomatik güncelle", "Update automatically");
  // False both without a view and for a package-managed copy. The switch is then disabled and the
  // check button left out, and the later use of `view` relies on this test having excluded null.
  const bool self_updating = view && !view->managed_by_package_manager;
  const char* disabled = self_updating ? "" : "disabled";
  std::string out = "<div class=\"setting-card update-card\"><h2 class=\"eyebrow\">";
  out += tx("Güncellemeler", "Updates");
  out += "</h2><div class=\"boot\"><label class=\"boot-label\" for=\"auto-update\"><strong>";
  out += title;
  out += "</strong><span>";
  out += tx(
      "Güncellemeler arka planda indirilir ve telefonunuz bağlı değilken kendiliğinden kurulur. Kapalıysa güncelleme "
      "olduğunda size sorulur. Şimdi denetle ile bulunan güncellemeler için her zaman onayınız istenir.",
      "Updates download in the background and install on their own while your phone isn't connected. When off, "
      "Halvo asks you first. Updates found with Check now always ask for your confirmation.");
  out += "</span></label><label class=\"switch\"><input id=\"auto-update\" aria-label=\"";
  out += title;
  out += "\" type=\"checkbox\" ";
  // The saved choice is shown even when the switch is disabled.
  out += settings.auto_update ? "checked" : "";
  out += ' ';
  out += disabled;
  out +=
      " onchange=\"window.ipc.postMessage('auto-update')\"><span></span></label></div><div class=\"update-row\">"
      "<span id=\"update-status\" role=\"status\" aria-live=\"polite\">";
  // Escaped here because the plain status enters markup directly, unlike in refresh_script.
  out += ui::escape(status(view));
  out += "</span>";
  if (self_updating) {
    out += "<button class=\"secondary-button\" ";
    // Drawn disabled in every stage other than Idle, Checking included.
    out += view->stage != Stage::Idle ? "disabled" : "";
    out += " onclick=\"window.ipc.postMessage('update-check')\">";
    out += tx("Şimdi denetle", "Check now");
    out += "</button>";
  }
  out += "</div></div>";
  return out;
}

}  // namespace halvo::update_ui
