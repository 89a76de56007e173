// The start-up snippets that bind a key to the picker in each shell.
#include "cli/internal.hpp"

namespace qb::cli {

std::string ShellQuote(std::string_view s, bool fish) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += fish ? "\\'" : "'\\''";
    else if (c == '\\' && fish)
      out += "\\\\";
    else
      out += c;
  }
  return out + "'";
}

namespace {

// Each snippet: the picker gets the prompt line as its query and the
// terminal as its input; on a pick (status 0) its output replaces the prompt
// line, which is left for the user to edit and run. A second key stores the
// prompt line as a new command, and `quillbox add` without a command stores
// the command run before it (handed over on standard input). QUILLBOX_KEY
// and QUILLBOX_SAVE_KEY, in the shell's own key notation, move the bindings.

constexpr std::string_view kBash =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run; Alt-S stores the
# prompt line; `quillbox add` alone stores the command run before it. Other
# keys: set QUILLBOX_KEY / QUILLBOX_SAVE_KEY first, e.g. QUILLBOX_KEY='\C-t'.
__quillbox_find() {
  local picked
  picked=$(@EXE@ find -- "$READLINE_LINE" </dev/tty) || return 0
  READLINE_LINE=$picked
  local LC_ALL=C
  READLINE_POINT=${#READLINE_LINE}
}
__quillbox_save() {
  [[ -n $READLINE_LINE ]] && printf '%s\n' "$READLINE_LINE" | @EXE@ add
}
quillbox() {
  if [[ $1 == add && -t 0 ]]; then
    HISTTIMEFORMAT= builtin fc -ln -1 -1 | command @EXE@ "$@"
  else
    command @EXE@ "$@"
  fi
}
bind -m emacs -x "\"${QUILLBOX_KEY:-\\C-g}\": __quillbox_find"
bind -m vi-insert -x "\"${QUILLBOX_KEY:-\\C-g}\": __quillbox_find"
bind -m emacs -x "\"${QUILLBOX_SAVE_KEY:-\\es}\": __quillbox_save"
bind -m vi-insert -x "\"${QUILLBOX_SAVE_KEY:-\\es}\": __quillbox_save"
)";

constexpr std::string_view kZsh =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run; Alt-S stores the
# prompt line; `quillbox add` alone stores the command run before it. Other
# keys: set QUILLBOX_KEY / QUILLBOX_SAVE_KEY first, e.g. QUILLBOX_KEY='^T'.
__quillbox_find() {
  local picked
  picked=$(@EXE@ find -- "$BUFFER" </dev/tty)
  if [[ $? -eq 0 ]]; then
    LBUFFER=$picked
    RBUFFER=
  fi
  zle reset-prompt
}
__quillbox_save() {
  [[ -n $BUFFER ]] || return 0
  local said
  said=$(print -r -- "$BUFFER" | @EXE@ add 2>&1)
  zle -M "${said//$'\n'/ }"
}
quillbox() {
  if [[ $1 == add && -t 0 ]]; then
    fc -ln -1 -1 | command @EXE@ "$@"
  else
    command @EXE@ "$@"
  fi
}
zle -N __quillbox_find
zle -N __quillbox_save
bindkey -M emacs "${QUILLBOX_KEY:-^G}" __quillbox_find
bindkey -M viins "${QUILLBOX_KEY:-^G}" __quillbox_find
bindkey -M emacs "${QUILLBOX_SAVE_KEY:-^[s}" __quillbox_save
bindkey -M viins "${QUILLBOX_SAVE_KEY:-^[s}" __quillbox_save
# Inside the incremental history search the key keeps its own meaning.
[[ ${QUILLBOX_KEY:-^G} == '^G' ]] && bindkey -M isearch '^G' send-break
)";

constexpr std::string_view kFish =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run; Alt-S stores the
# prompt line; `quillbox add` alone stores the command run before it. Other
# keys: set QUILLBOX_KEY / QUILLBOX_SAVE_KEY first, e.g. set -g QUILLBOX_KEY \ct
function __quillbox_find
    set -l picked (@EXE@ find -- (commandline) </dev/tty | string collect)
    and commandline -- $picked
    commandline -f repaint
end
function __quillbox_save
    set -l line (commandline)
    test -n "$line"; and echo; and printf '%s\n' $line | @EXE@ add
    commandline -f repaint
end
function quillbox
    if test "$argv[1]" = add; and isatty stdin
        printf '%s\n' $history[1] | command @EXE@ $argv
    else
        command @EXE@ $argv
    end
end
set -l __quillbox_key \cg
set -q QUILLBOX_KEY; and set __quillbox_key $QUILLBOX_KEY
set -l __quillbox_save_key \es
set -q QUILLBOX_SAVE_KEY; and set __quillbox_save_key $QUILLBOX_SAVE_KEY
bind $__quillbox_key __quillbox_find
bind -M insert $__quillbox_key __quillbox_find
bind $__quillbox_save_key __quillbox_save
bind -M insert $__quillbox_save_key __quillbox_save
)";

std::string fill(std::string_view tmpl, const std::string& exe) {
  std::string out(tmpl);
  for (size_t at; (at = out.find("@EXE@")) != std::string::npos;) out.replace(at, 5, exe);
  return out;
}

}  // namespace

std::optional<std::string> ShellSnippet(std::string_view shell, const std::string& exe) {
  if (shell == "bash") return fill(kBash, ShellQuote(exe, false));
  if (shell == "zsh") return fill(kZsh, ShellQuote(exe, false));
  if (shell == "fish") return fill(kFish, ShellQuote(exe, true));
  return std::nullopt;
}

}  // namespace qb::cli
