// admin_http/config_pages.cpp — the settings page, its change form and the access-list pages.
//
// Every page reads "zotavserver.ini" afresh. A change is accepted only from the server's own
// pages (their address in the "referer" header) and only from the HTTPAdmin account. A
// submission is checked whole, by the rules of the readers that will read each value, before
// the first value is written, so a refused submission changes nothing; every value and every
// list must fit the one line of at most 255 characters that the profile file allows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "http.h"
#include "settings.h"
#include "settings_store.h"
#include "settings_table.h"
#include "zo_registry.h"

// Turns the settings table below into HTML and turns submitted forms and links back into stored
// settings. The table drives both directions: rows are walked until the one whose setting is null,
// and a row's kind bits choose how its value is shown and checked. Display handlers build a table
// or link list and hand it to expand_page. Changing handlers first call admit_change, then decode
// and check the request, write through write_setting, and finish with result_page. Nothing is
// cached between requests, so the settings store is the only state the handlers share.
const config_fld config_flds[] = {
    {.setting = &SETTING_PORT, .kind = KIND_NUMBER},
    {.setting = &SETTING_HTTP_PORT, .kind = KIND_NUMBER},
    {.setting = &SETTING_TIMEOUT, .kind = KIND_NUMBER},
    {.setting = &SETTING_MAX_THREADS, .kind = KIND_NUMBER},
    {.setting = &SETTING_RETRY_COUNT, .kind = KIND_NUMBER},
    {.setting = &SETTING_RETRY_PAUSE, .kind = KIND_NUMBER},
    {.setting = &SETTING_SINGLE_STATEMENT, .kind = KIND_STRING, .form_default = "disabled"},
    {.setting = &SETTING_HTTP_ADMIN,
     .kind = KIND_STRING | KIND_SENSITIVE,
     .form_default = "disabled"},
    {.setting = &SETTING_PATH_SHOWN, .kind = KIND_TEXT_ONLY},
    {.setting = &SETTING_LOGGING, .kind = KIND_NUMBER},
    {.setting = &SETTING_LOG_DIR, .kind = KIND_PATH},
    {.setting = &SETTING_FLAGS,
     .kind = KIND_BITS,
     .bit_names = FLAG_NAMES,
     .readonly_mask = FLAG_MULTIPROCESS,
     .hide_mask = FLAG_AUTH_DISABLED,
     .warn_mask = FLAG_AUTH_DISABLED},
    {.setting = nullptr, .kind = 0},
};

namespace {

// Both rooms are limits passed to read_setting, and both are larger than the 255 characters one
// profile line can hold, so a full line still fits.
constexpr size_t VALUE_ROOM = 512;
constexpr size_t LIST_ROOM = 4096;
constexpr size_t KEY_LINE_MAX = 255;  // a "key = value" line of the profile file

constexpr const char SPACER_CELL[] =
    "<td> <img src=\"../images/spacer.gif\"width=\"16\" height=\"1\"></td>";
constexpr const char SPACER_ROW[] =
    "<tr><td colspan=\"5\"> <img src=\"../images/spacer.gif\" width=\"1\" height=\"16\"></td>"
    "</tr>\r\n";
constexpr const char TICK[] = "<img src=\"../images/tick_sm.gif\" alt=\"on\">";
constexpr const char CROSS[] = "<img src=\"../images/cross_sm.gif\" alt=\"off\">";

// The separate declaration carries the attribute that makes the compiler check the arguments
// against the format string, as it does for printf.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // Measures first, then prints. For "0x%lx" with 9 the first pass returns 3, the buffer gets 4
  // characters to hold the terminator, and the final resize trims it back to 3. The argument list
  // is started again because the first vsnprintf has used it up.
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n < 0) return {};
  std::string out(size_t(n) + 1, '\0');
  va_start(args, fmt);
  vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(size_t(n));
  return out;
}

// The bit names of a row, bit 0 first.
std::vector<std::string> bit_names(const config_fld *row) {
  // A name's index in the result is its bit number, so reordering or dropping a name moves every
  // later bit. Extra spaces yield no entry and use up no bit number.
  std::vector<std::string> names;
  if (!row->bit_names) return names;
  std::string_view rest(row->bit_names);
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    if (space != 0) names.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return names;
}

// The value a page shows: the file's, else what the server itself would use.
std::string shown_value(const config_fld *row, bool form) {
  // The form may start from a different default than the table page: form_default counts only when
  // form is true and the row has one. The same default is used when the setting cannot be read.
  const char *def = (form && row->form_default) ? row->form_default : row->setting->default_value;
  std::string value;
  if (!read_setting(row->setting->key, def, VALUE_ROOM, &value)) value = def;
  return value;
}

// A bit-set value as the server's reader applies it.
uint32_t bits_value(const config_fld *row, const std::string &text) {
  // Text that does not convert counts as no bits set. FLAG_MULTIPROCESS is then switched on
  // whatever the text says, which is why the form can offer it as read-only and a stored value
  // need not contain it.
  uint32_t value = 0;
  if (convert_setting_number(text, 0, &value) != NUMBER_OK) value = 0;
  if (row->setting == &SETTING_FLAGS) value |= FLAG_MULTIPROCESS;
  return value;
}

uint32_t current_flags_setting() {
  // Starts at zero because the result of the call is not looked at; if the call leaves the
  // variable alone, no flag counts as set.
  uint32_t flags = 0;
  get_flags_from_registry(&flags);
  return flags;
}

std::string help_link(const char *anchor) {
  return format("<a href=\"#%s\"><img border=\"0\" align=\"top\"src=\"../images/help.gif\"></a>",
                anchor);
}

std::string configuration_table() {
  // Read once before the loop, since the flag that hides sensitive rows is itself stored in a
  // later row of the table.
  bool hide = (current_flags_setting() & FLAG_HIDE_SENSITIVE) != 0;
  std::string t =
      "<table >\r\n<tr><td>\r\n<table bgcolor=\"white\" border=\"0\" "
      "cellpadding=\"1\" cellspacing=\"1\">\r\n<tr><th>Parameter</th><th>Value</th></tr>\r\n";
  for (const config_fld *row = config_flds; row->setting; row++) {
    std::string value = shown_value(row, false);
    // A hidden row still names its setting but puts a fixed picture in place of the value, so the
    // value does not reach the browser.
    if ((row->kind & KIND_SENSITIVE) && hide) {
      t += format(
          "<tr><td>%s</td><td><img src=\"../images/hidden_eye.gif\" alt=\"%s\"</a></td>"
          "</tr>\r\n",
          row->setting->key, "&lt;Hidden Field&gt;");
    } else if (row->kind & KIND_BITS) {
      uint32_t bits = bits_value(row, value);
      std::vector<std::string> names = bit_names(row);
      // The limit of 32 keeps the shift below defined, as shifting a 32-bit value by 32 or more is
      // undefined in C++.
      for (size_t n = 0; n < names.size() && n < 32; n++) {
        uint32_t bit = 1u << n;
        // The setting's maximum doubles as the mask of usable bits. A name outside it gets no row,
        // yet n still advances, so the names after it keep their bit numbers.
        if (!(row->setting->maximum & bit)) continue;
        // Leaves the row out altogether when sensitive values are hidden. The change form does not
        // apply hide_mask, so there the bit remains visible to the administrator.
        if ((row->hide_mask & bit) && (bits & FLAG_HIDE_SENSITIVE)) continue;
        t += format("<tr><td>%s</td><td>%s</td></tr>\r\n", names[n].c_str(),
                    (bits & bit) ? TICK : CROSS);
      }
    } else {
      t += format("<tr><td>%s</td><td>%s</td></tr>\r\n", row->setting->key,
                  html_escape(value).c_str());
    }
  }
  t += "</table>\r\n</td></tr></table>\r\n";
  t += "<a href=\"config_change_f.html\"><img src=\"../images/btn_change.gif\" border=\"0\" "
       "alt=\"Change\"></a>";
  return t;
}

std::string change_form_table() {
  std::string t = "<form action=\"config_change_s.cgi\" method=post enctype=\"text/html\">\r\n";
  // A browser posts nothing for an unticked box. This hidden field lets check_submission tell
  // "every box unticked" from a form that holds no flags at all.
  t += format("<input type=\"hidden\" name=\"%s\" value=\"1\">\r\n", FLAGS_FORM_MARKER);
  t += "<table <tr>\r\n";
  t += SPACER_ROW;
  for (const config_fld *row = config_flds; row->setting; row++) {
    std::string value = shown_value(row, true);
    if (row->kind & KIND_BITS) {
      uint32_t bits = bits_value(row, value);
      std::vector<std::string> names = bit_names(row);
      for (size_t n = 0; n < names.size() && n < 32; n++) {
        uint32_t bit = 1u << n;
        if (!(row->setting->maximum & bit)) continue;
        const char *name = names[n].c_str();
        t += "<tr><td> <img src=\"../images/spacer.gif\"width=\"16\" height=\"1\"></td>";
        // A read-only bit is printed as text without an input element, so submitting this form
        // does not post it.
        if (row->readonly_mask & bit) {
          t += format(
              "<td> %s&nbsp;:</td> <td><img src=\"../images/spacer.gif\" width=\"16\" "
              "height=\"1\"></td> <td>%s (read-only)&nbsp",
              name, (bits & bit) ? "set" : "clear");
          t += help_link(name) + "</td>";
        } else {
          // The warning picture appears only while a bit in warn_mask is actually set; a clear bit
          // shows a plain box.
          bool warn = (row->warn_mask & bit) && (bits & bit);
          t += format(
              "<td> %s&nbsp;:</td> <td><img src=\"../images/spacer.gif\" width=\"16\" "
              "height=\"1\"></td> <td><input type=\"checkbox\" name=\"%s\" value=\"1\" "
              "%s>&nbsp;%s&nbsp;",
              name, name, (bits & bit) ? "checked" : "",
              warn ? "<img src=\"../images/ani_alert.gif\" alt=\"warning flash\">" : "");
          t += help_link(row->setting->key) + "</td>";
        }
        t += SPACER_CELL;
        t += "</tr>\r\n";
      }
      // A bit-set row has already produced one line per bit, so the single text line below is
      // skipped for it.
      continue;
    }
    t += "<tr><td> <img src=\"../images/spacer.gif\"width=\"16\" height=\"1\"></td>";
    std::string shown = html_escape(value);
    // Such a row is shown for information and has no input element, so the form does not post it
    // back.
    if (row->kind & KIND_TEXT_ONLY) {
      t += format(
          "<td>%s&nbsp;:</td> <td><img src=\"../images/spacer.gif\" width=\"16\" "
          "height=\"1\"></td> <td> %s&nbsp",
          row->setting->key, shown.c_str());
    } else {
      // The box is ten characters wider than the unescaped value: a value of 4 characters gives
      // size 14. The escaped text goes inside the quoted attribute, where a raw quote would end it
      // early.
      t += format(
          "<td>%s&nbsp;:</td> <td><img src=\"../images/spacer.gif\" width=\"16\" "
          "height=\"1\"></td> <td><input type=\"%s\" name=\"%s\" value=\"%s\"size=\"%d\">"
          "&nbsp",
          row->setting->key, "text", row->setting->key, shown.c_str(), int(value.size() + 10));
    }
    t += help_link(row->setting->key) + "</td>";
    t += SPACER_CELL;
    t += "</tr>\r\n";
  }
  t += SPACER_ROW;
  t += "<tr><td colspan=\"5\" align=\"center\"> <input type=\"image\" alt=\"Submit\" "
       "src=\"../images/btn_submit.gif\" border=\"0\"></td></tr>\r\n";
  t += SPACER_ROW;
  t += "</table>\r\n</form>\r\n";
  return t;
}

// ---- Checking a submission ------------------------------------------------------------------

struct pending_write {
  // Comes from the table row, not from the posted name, because a flag box is posted under its
  // bit's name while the whole set is stored under one key.
  std::string key;
  std::string value;
};

// The message of a refused value, or "" when the value suits its row and its reader.
std::string check_value(const config_fld *row, const std::string &field, const std::string &value) {
  // The escaped copies are for the messages alone, which end up in an HTML page. All checks below
  // work on the raw value, since that is what gets stored.
  std::string v = html_escape(value), f = html_escape(field);
  // What the reader's buffer or the file's one line cannot hold is refused first.
  bool too_long = (row->setting->value_max && value.size() > row->setting->value_max) ||
                  strlen(row->setting->key) + 3 + value.size() > KEY_LINE_MAX ||
                  value.find_first_of("\r\n") != std::string::npos ||
                  value.find('\0') != std::string::npos;
  // The 3 stands for " = " in the profile line, so a key of 8 characters leaves room for 244: 8 +
  // 3 + 244 = 255. A line break or zero byte is refused under the same message, because it would
  // split or end the line.
  if (too_long) return format("%s for %s is invalid as it is too long", v.c_str(), f.c_str());
  if (row->kind & KIND_NUMBER) {
    uint32_t number = 0;
    const SettingDef &setting = *row->setting;
    int rc = value.empty() ? NUMBER_INVALID
                           : convert_setting_number(value, setting.number_base, &number);
    // Blanks and signs are refused even when the converter accepts them, so only an unsigned
    // number without surrounding space gets through. An empty value was already made invalid
    // above.
    if (rc != NUMBER_OK || value.find_first_of(" \t-+") != std::string::npos)
      return format("Value: %s for %s is invalid", v.c_str(), f.c_str());
    // A maximum of 0 means there is no upper limit. With minimum 1 and maximum 100, both 1 and 100
    // pass while 0 and 101 are refused.
    if (number < setting.minimum || (setting.maximum != 0 && number > setting.maximum))
      return format("Value: %s for %s is out of range.<br>min=%ld max=%ld", v.c_str(), f.c_str(),
                    long(setting.minimum), long(setting.maximum));
  }
  // An empty path skips the existence check and is accepted, so a path setting can be cleared.
  if ((row->kind & KIND_PATH) && !value.empty()) {
    struct stat st;
    if (stat(value.c_str(), &st) != 0)
      return format("%s for %s does not exist", v.c_str(), f.c_str());
  }
  // For strings the same minimum and maximum fields bound the length in characters, not a numeric
  // value. A maximum of 0 again means no limit.
  if (row->kind & KIND_STRING) {
    if (value.size() < row->setting->minimum)
      return format("%s for %s is invalid as it is too short a string value", v.c_str(), f.c_str());
    if (row->setting->maximum > 0 && value.size() > row->setting->maximum)
      return format("%s for %s is invalid as it is too long", v.c_str(), f.c_str());
  }
  return {};
}

// Checks every field; fills `writes` only when all of them pass. "" or the first message.
std::string check_submission(const std::vector<attr_pair> &fields,
                             std::vector<pending_write> *writes) {
  // The flag boxes arrive as separate fields, so their bits are gathered in total across the whole
  // loop and become one write after it.
  bool marker = false, bits_posted = false;
  const config_fld *bits_row = nullptr;
  uint32_t total = 0;
  std::vector<pending_write> planned;
  for (const attr_pair &field : fields) {
    http_log("Doing \"%s\" = \"%s\"\n", field.name.c_str(), field.value.c_str());
    if (field.name == FLAGS_FORM_MARKER) {
      marker = true;
      // The marker is not a setting and has no table row; without this step the lookup below would
      // refuse the form.
      continue;
    }
    const config_fld *row = find_ff_item_from_name(config_flds, field.name.c_str());
    if (!row)
      return format("Internal Error: Invalid Form Field name %s", html_escape(field.name).c_str());
    // A bits row can be found by one of its bit names or by its own key. Only a bit name is
    // handled here; a value posted under the key goes on to the ordinary checks.
    if ((row->kind & KIND_BITS) && field.name != row->setting->key) {
      uint32_t bit = 0;
      // Only 0 and 1 are valid for a single box. A box at position 3 posted as 1 adds 1 << 3 = 8
      // to the total; with position 0 also ticked the total is 9.
      if (convert_setting_number(field.value, 0, &bit) != NUMBER_OK || bit > 1)
        return format("Value: %s for %s is invalid", html_escape(field.value).c_str(),
                      html_escape(field.name).c_str());
      // Only the bits the form shows can be set; a reserved bit stays clear.
      total |= (bit << bitno_of_mask(field.name.c_str(), row)) & row->setting->maximum;
      bits_row = row;
      bits_posted = true;
      continue;
    }
    std::string refusal = check_value(row, field.name, field.value);
    // check_value tests numbers only for KIND_NUMBER rows, so a bit set posted whole under its key
    // gets its number check here.
    if (row->kind & KIND_BITS) {
      uint32_t number = 0;
      if (convert_setting_number(field.value, 0, &number) != NUMBER_OK)
        refusal = format("Value: %s for %s is invalid", html_escape(field.value).c_str(),
                         html_escape(field.name).c_str());
    }
    if (!refusal.empty()) return refusal;
    planned.push_back({row->setting->key, field.value});
  }
  // With positions 0 and 3 ticked this plans "0x9". With the marker alone it plans "0x0", which is
  // how unticking the last box clears the flags.
  if (marker || bits_posted) {
    // When no box was posted the loop never met the flags row, so it is looked up by key.
    if (!bits_row) bits_row = find_ff_item_from_name(config_flds, SETTING_FLAGS.key);
    planned.push_back({bits_row->setting->key, format("0x%lx", (unsigned long)total)});
  }
  // Reached when no field planned a write and the marker was missing too, as with an empty body.
  if (planned.empty()) return "No settings were posted";
  *writes = std::move(planned);
  return {};
}

// ---- Access lists ----------------------------------------------------------------------------

const char *list_key(std::string_view field) {
  // Translates the short names used in forms and links into profile keys. Callers must treat null
  // as an unknown field.
  if (field == "allow") return SETTING_ALLOW_LIST.key;
  if (field == "deny") return SETTING_DENY_LIST.key;
  return nullptr;
}

std::string list_links(const std::string &list, const char *field) {
  std::string out;
  std::string_view rest(list);
  while (!rest.empty()) {
    // Splits at single spaces and skips empty pieces, because remove_item leaves its surrounding
    // spaces behind. Each item is encoded twice over in different ways: for the URL in the link
    // and for HTML in the visible text.
    size_t space = rest.find(' ');
    std::string_view item = rest.substr(0, space);
    if (!item.empty())
      out += format("<a href=\"access_remove_s.cgi?%s=%s\">%s</a><br>", field,
                    url_encode(item).c_str(), html_escape(item).c_str());
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // A list without items yields a non-breaking space, so the place in the page is not left empty.
  return out.empty() ? "&nbsp;" : out;
}

// Removes the first item that is exactly `item`; the spaces around it stay.
void remove_item(std::string *list, std::string_view item) {
  // Compares whole items: removing "10.1" leaves "10.10" alone. Removing "10.2" from "10.1 10.2
  // 10.3" leaves two spaces in the middle, which the list readers here skip. An empty item matches
  // nothing, though such double spaces do produce empty pieces.
  size_t start = 0;
  while (start <= list->size()) {
    size_t end = list->find(' ', start);
    if (end == std::string::npos) end = list->size();
    if (std::string_view(*list).substr(start, end - start) == item && !item.empty()) {
      list->erase(start, end - start);
      return;
    }
    start = end + 1;
  }
}

// The checks every changing request passes first: the referring page, then the account.
// 1 to go on, 0 when refused with a response prepared, -1 with the status set.
int admit_change(http_request *request, char *body, size_t *length) {
  // The referring page is tested before the credentials, so a request from elsewhere gets 403
  // without a password check and without counting as a logon attempt.
  if (!referred_by_own_page(request)) {
    http_log("Refused a change not made from this server's pages\n");
    request->status = 403;
    return -1;
  }
  if (!authorised(request, body, length)) return 0;
  http_log("\tAuthorised\n");
  return 1;
}

int fail_direct(http_request *request, int status, const std::string &message) {
  // A status of 0 leaves the request's current status as it is. The constant -1 lets a handler
  // send the error and return in one statement.
  if (status) request->status = status;
  send_internal_error(request, message);
  return -1;
}

int result_page(const uri_route *row, http_request *request, const char *text, char *body,
                size_t *length) {
  page_entity entities[] = {{"&tav_version;", TAV_VERSION}, {"&tav_text;", text}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

// The fields of a posted form; -1 when the body cannot be read, or is malformed (a 400).
int posted_fields(http_request *request, std::vector<attr_pair> *fields) {
  std::string data;
  // read_posted_data sets the status itself when it fails, whereas split_form_fields only reports
  // failure, so the 400 has to be set here.
  if (read_posted_data(request, &data) != 0) return -1;
  if (split_form_fields(data.data(), data.size(), fields) != 0) {
    request->status = 400;
    return -1;
  }
  return 0;
}

}  // namespace

int write_setting(const char *key, const char *value) {
  http_log("Setting %s = %s\n", key, value);
  return store_setting(key, value);
}

const config_fld *find_ff_item_from_name(const config_fld *table, const char *name) {
  // Within each row the key is compared before the bit names, and the first matching row wins. A
  // name shared by two rows would therefore reach only the earlier one.
  if (!name) return nullptr;
  for (const config_fld *row = table; row->setting; row++) {
    if (strcmp(row->setting->key, name) == 0) return row;
    for (const std::string &bit : bit_names(row))
      if (bit == name) return row;
  }
  return nullptr;
}

// Returns 0 for an unknown name as well as for the first one, so the caller must already know that
// the name belongs to the row. check_submission does, having found the row by that name.
int bitno_of_mask(const char *bit_name, const config_fld *row) {
  std::vector<std::string> names = bit_names(row);
  for (size_t i = 0; i < names.size(); i++)
    if (names[i] == bit_name) return int(i);
  return 0;
}

// The reverse of bitno_of_mask, but a position outside the names gives an empty string instead of
// a default.
std::string name_from_bitno(int position, const config_fld *row) {
  std::vector<std::string> names = bit_names(row);
  if (position < 0 || size_t(position) >= names.size()) return {};
  return names[size_t(position)];
}

// Does not ask for the administrator's account, so FLAG_HIDE_SENSITIVE decides whether sensitive
// rows show their values here.
int uri_configuration(const uri_route *row, http_request *request, char *body, size_t *length) {
  http_log("uri_configuration()\n");
  page_entity entities[] = {{"&tav_version;", TAV_VERSION}, {"&tav_table;", configuration_table()}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

int uri_config_change_f(const uri_route *row, http_request *request, char *body, size_t *length) {
  // On refusal authorised has already filled in the body and the 401 status, so 0 is returned to
  // send that response. The referring page is not tested, as this handler only displays the form.
  if (!authorised(request, body, length)) return 0;
  page_entity entities[] = {{"&tav_version;", TAV_VERSION}, {"&tav_table;", change_form_table()}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

int uri_config_change_s(const uri_route *row, http_request *request, char *body, size_t *length) {
  http_log("uri_config_change_s()\n");
  int admitted = admit_change(request, body, length);
  // Passes both refusals on unchanged: 0 means a response is ready in body, -1 means only the
  // status was set.
  if (admitted <= 0) return admitted;
  std::vector<attr_pair> fields;
  if (posted_fields(request, &fields) != 0) return -1;
  std::vector<pending_write> writes;
  std::string refusal = check_submission(fields, &writes);
  // The planned writes and the refusal text hold their own copies, so the decoded fields can be
  // released before either is used.
  freeup_attr_pairs(&fields);
  if (!refusal.empty()) {
    add_html_error(refusal, body, length);
    return 0;
  }
  // Every value has passed its check by now, so a failure here comes from storing it. The loop
  // stops at the first one and reports that key and value.
  for (const pending_write &w : writes) {
    if (write_setting(w.key.c_str(), w.value.c_str()) != 0) {
      add_html_error(format("Value: %s for %s is invalid", html_escape(w.value).c_str(),
                            html_escape(w.key).c_str()),
                     body, length);
      return 0;
    }
  }
  return result_page(row, request, "Configurable Parameters changed OK\r\n", body, length);
}

int uri_access_control(const uri_route *row, http_request *request, char *body, size_t *length) {
  http_log("uri_access_control()\n");
  if (!authorised(request, body, length)) return 0;
  std::string allow, deny;
  // A list that cannot be read is shown as empty, so the page still appears when there is no
  // settings file.
  if (!read_setting(SETTING_ALLOW_LIST.key, "", LIST_ROOM, &allow)) allow.clear();
  if (!read_setting(SETTING_DENY_LIST.key, "", LIST_ROOM, &deny)) deny.clear();
  page_entity entities[] = {{"&tav_version;", TAV_VERSION},
                            {"&tav_entry1;", list_links(allow, "allow")},
                            {"&tav_entry2;", list_links(deny, "deny")},
                            {"&tav_entry3;", " "}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

int uri_access_change_s(const uri_route *row, http_request *request, char *body, size_t *length) {
  http_log("uri_access_change_s()\n");
  // The work is done in two passes: every item is checked and added to a copy of its list in
  // memory, and only then are the lists written. One bad item therefore refuses the whole request
  // before anything is stored.
  int admitted = admit_change(request, body, length);
  if (admitted <= 0) return admitted;
  std::vector<attr_pair> fields;
  if (posted_fields(request, &fields) != 0) return -1;
  struct list_state {
    const char *key;
    std::string text;
    // read makes sure the stored text is fetched once per list; fetching it again would lose items
    // added earlier in the same request. changed keeps an untouched list from being rewritten.
    bool read, changed;
  } lists[] = {{SETTING_ALLOW_LIST.key, {}, false, false},
               {SETTING_DENY_LIST.key, {}, false, false}};
  for (const attr_pair &field : fields) {
    http_log("Doing \"%s\" = \"%s\"\n", field.name.c_str(), field.value.c_str());
    const char *key = list_key(field.name);
    if (!key)
      return fail_direct(
          request, 0,
          format("Internal Error: Invalid Form Field name: %s", html_escape(field.name).c_str()));
    // An item of blanks alone is empty (a user who typed one space).
    const size_t first = field.value.find_first_not_of(' ');
    // Blank fields are skipped without an error, so a request with nothing but blanks writes
    // nothing and still gets the success page.
    if (first == std::string::npos) continue;
    std::string item = html_escape(field.value);
    size_t offending = 0;
    // Partial addresses such as "10.1." pass the check. For "10.300" it stops at offset 5, where
    // the number reaches 300, and the message quotes the text from there, "0".
    if (tavs_check_ip_address(field.value.c_str(), 0, &offending) != 0)
      return fail_direct(request, 422,
                         format("Invalid address %s for %s - invalid chr at \"%s\"", item.c_str(),
                                html_escape(field.name).c_str(),
                                html_escape(field.value.substr(offending)).c_str()));
    // The array order matters: index 0 is the allow list and index 1 the deny list, as set up
    // above.
    list_state &list = strcmp(key, SETTING_ALLOW_LIST.key) == 0 ? lists[0] : lists[1];
    // No settings file yet means empty lists; writing creates it.
    if (!list.read && !read_setting(key, "", LIST_ROOM, &list.text)) list.text.clear();
    list.read = true;
    // Leading blanks are the check's to skip; the list holds the bare item.
    std::string bare = field.value.substr(first);
    // Compares complete items in the list as extended so far, so posting the same address twice in
    // one request is refused at the second one.
    int exists = ip_exists_in_list(list.text.c_str(), bare.c_str());
    if (exists == 1)
      return fail_direct(request, 422,
                         format("Item %s not added to list - already exists", item.c_str()));
    if (exists < 0)
      return fail_direct(request, 0,
                         format("Failed to add item %s to list, internal error from "
                                "ip_exists_in_list, returns %d",
                                item.c_str(), exists));
    // The first item goes in without a leading space. Posting 10.2 and then 10.3 to a list holding
    // "10.1" gives "10.1 10.2 10.3".
    std::string longer = list.text.empty() ? bare : list.text + " " + bare;
    // Applies the same line limit as check_value, but to the whole list, since all its items share
    // one line of the profile file.
    if (strlen(key) + 3 + longer.size() > KEY_LINE_MAX)
      return fail_direct(request, 0,
                         format("Failed to add item %s to list - list full", item.c_str()));
    list.text = longer;
    list.changed = true;
  }
  freeup_attr_pairs(&fields);
  for (const list_state &list : lists)
    if (list.changed && write_setting(list.key, list.text.c_str()) != 0)
      return fail_direct(
          request, 0,
          format("Failed to save \"%s\" in registry/ini", html_escape(list.text).c_str()));
  return result_page(row, request, "Access Update Successful\r\n", body, length);
}

int uri_access_remove_s(const uri_route *row, http_request *request, char *body, size_t *length) {
  http_log("uri_access_remove_s()\n");
  int admitted = admit_change(request, body, length);
  if (admitted <= 0) return admitted;
  const std::string &query = request->query;
  if (query.empty()) return fail_direct(request, 0, "Expected some get data - none found");
  // The query must begin with the list name. For "allow=10.1" this picks the allow list, the
  // equals sign is found at offset 5, and the item is "10.1".
  const char *key = query.rfind("allow", 0) == 0  ? SETTING_ALLOW_LIST.key
                    : query.rfind("deny", 0) == 0 ? SETTING_DENY_LIST.key
                                                  : nullptr;
  if (!key)
    return fail_direct(request, 0,
                       format("Invalid request - expected get data with \"allow\" or \"deny\" and "
                              "received %s",
                              html_escape(query).c_str()));
  size_t equals = query.find('=');
  if (equals == std::string::npos)
    return fail_direct(request, 0,
                       format("Missing get data value in \"%s\"", html_escape(query).c_str()));
  // The links of the access-list page carry their items URL-encoded.
  std::string item = query.substr(equals + 1);
  // Decodes in place, which works because decoding never lengthens the text. The resize then drops
  // the leftover characters behind the new end.
  item.resize(urlunencode(item.data()));
  std::string list;
  if (!read_setting(key, "", LIST_ROOM, &list)) list.clear();
  // An item that is not in the list leaves the text unchanged; it is still written back and the
  // success page follows, so following the same link twice does no harm.
  remove_item(&list, item);
  if (write_setting(key, list.c_str()) != 0)
    return fail_direct(request, 0,
                       format("Failed to save \"%s\" in registry/ini", html_escape(list).c_str()));
  return result_page(row, request, "Access Update Successful\r\n", body, length);
}
