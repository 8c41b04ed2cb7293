# Sourced by tests/apps_test.sh and the fix-delay benchmark, in their session of
# fcitx5 or IBus (tests/fcitx5_session.sh, tests/ibus_session.sh), with $framework
# naming which: starts the applications they drive and focuses their windows. The
# browsers open the page $page.

# find_window: waits up to a minute for a window of $class (its class or, failing
# that, its title) and sets $window to the last. A search stops at a BadWindow error
# when some other window goes away during it, as browsers' do as they start.
find_window() {
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --classname --class --name "$class" 2>/dev/null | tail -n 1) || true
    [[ -n $window ]] && return
    sleep 0.2
  done
  echo "no window of $class" >&2
  exit 1
}

# launch CLASS COMMAND...: starts an application and focuses its window, found by
# its class or, failing that, its title.
launch() {
  local class=$1 seen=
  shift
  [[ $framework == ibus ]] && seen=$(focus_ins)
  [[ -z ${KANAKEYS_SETTLE_LOG:-} ]] || echo "# $class" >>"$KANAKEYS_SETTLE_LOG"
  "$@" >>"$work/apps.log" 2>&1 &
  find_window
  # Browsers and editors map and drop windows of their own as they start.
  sleep 3
  find_window
  xdotool windowactivate --sync "$window"
  [[ $framework == ibus ]] && after_focus_in "$seen"
  sleep 0.5
}

quit_app() {
  kill "$(jobs -p | tail -n 1)" 2>/dev/null || true
  sleep 1
}

open_chromium() {
  read_text=read_title
  launch chromium chromium --no-sandbox --user-data-dir="$work/chromium" --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --disable-gpu \
    --password-store=basic --app="file://$page"
  xdotool mousemove --window "$window" 100 100 click 1
}

open_firefox() {
  read_text=read_title
  mkdir -p "$work/firefox"
  cat >"$work/firefox/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
PREFS
  launch firefox firefox-esr --no-remote --profile "$work/firefox" "file://$page"
  xdotool mousemove --window "$window" 100 150 click 1
}

open_thunderbird() {
  # A profile with an account that never connects, so that the editor opens at once.
  mkdir -p "$work/thunderbird"
  cat >"$work/thunderbird/user.js" <<'PREFS'
user_pref("mail.provider.suppress_dialog_on_startup", true);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mailnews.start_page.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("mail.rights.version", 1);
user_pref("mail.accountmanager.accounts", "account1,account2");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server2");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.identity.id1.fullName", "Test");
user_pref("mail.identity.id1.useremail", "test@example.invalid");
user_pref("mail.identity.id1.valid", true);
user_pref("mail.identity.id1.compose_html", true);
user_pref("mail.server.server1.hostname", "localhost");
user_pref("mail.server.server1.name", "test");
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.userName", "test");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.server.server1.check_new_mail", false);
user_pref("mail.server.server2.hostname", "Local Folders");
user_pref("mail.server.server2.name", "Local Folders");
user_pref("mail.server.server2.type", "none");
user_pref("mail.server.server2.userName", "nobody");
PREFS
  # Gecko speaks to accessibility only when asked to.
  launch "Write: kanakeys" env GNOME_ACCESSIBILITY=1 thunderbird --no-remote --profile "$work/thunderbird" \
    -compose "to=a@example.invalid,subject=kanakeys"
  # Into the message's body.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 1
}
