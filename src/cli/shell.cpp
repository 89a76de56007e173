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
// line, which is left for the user to edit and run. QUILLBOX_KEY, in the
// shell's own key notation, moves the binding off Ctrl-G.

constexpr std::string_view kBash =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run. For another key set
# QUILLBOX_KEY in readline notation first, e.g. QUILLBOX_KEY='\C-t'.
__quillbox_find() {
  local picked
  picked=$(@EXE@ find -- "$READLINE_LINE" </dev/tty) || return 0
  READLINE_LINE=$picked
  local LC_ALL=C
  READLINE_POINT=${#READLINE_LINE}
}
bind -m emacs -x "\"${QUILLBOX_KEY:-\\C-g}\": __quillbox_find"
bind -m vi-insert -x "\"${QUILLBOX_KEY:-\\C-g}\": __quillbox_find"
)";

constexpr std::string_view kZsh =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run. For another key set
# QUILLBOX_KEY in bindkey notation first, e.g. QUILLBOX_KEY='^T'.
__quillbox_find() {
  local picked
  picked=$(@EXE@ find -- "$BUFFER" </dev/tty)
  if [[ $? -eq 0 ]]; then
    LBUFFER=$picked
    RBUFFER=
  fi
  zle reset-prompt
}
zle -N __quillbox_find
bindkey -M emacs "${QUILLBOX_KEY:-^G}" __quillbox_find
bindkey -M viins "${QUILLBOX_KEY:-^G}" __quillbox_find
)";

constexpr std::string_view kFish =
    R"(# quillbox: Ctrl-G opens the picker with the prompt line as the query and puts
# the chosen command on the prompt line, to edit and run. For another key set
# QUILLBOX_KEY in bind notation first, e.g. set -g QUILLBOX_KEY \ct
function __quillbox_find
    set -l picked (@EXE@ find -- (commandline) </dev/tty | string collect)
    and commandline -- $picked
    commandline -f repaint
end
set -l __quillbox_key \cg
set -q QUILLBOX_KEY; and set __quillbox_key $QUILLBOX_KEY
bind $__quillbox_key __quillbox_find
bind -M insert $__quillbox_key __quillbox_find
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
