// "parse a constructor string": a pattern written as one URL-like text, split into its components.
#include <initializer_list>

#include "base/url_pattern/internal.hpp"

namespace base::url_pattern_internal {
namespace {

// A state machine over the token list. Each token either stays in the current state or, at a
// component boundary, closes the component (the input text from component_start_ up to the current
// token) and moves to the next state. Rewinding returns to the component start so the same tokens
// are scanned again in another state.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> token_list)
      : input_(input), token_list_(std::move(token_list)) {}

  Result<UrlPattern::Init> parse() {
    while (token_index_ < token_list_.size()) {
      // The increment is 1 unless a step below set it to 0.
      token_increment_ = 1;
      // At the end in init no ':' was found anywhere, so the whole input is relative. The first
      // token after the rewind picks the component, and the '?' or '#' prefix is skipped.
      if (token_list_[token_index_].type == TokenType::end) {
        if (state_ == State::init) {
          // No protocol: a relative pattern, starting with a pathname, a search or a hash.
          rewind();
          if (is_hash_prefix())
            change_state(State::hash, 1);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else
            change_state(State::pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        // Reaching the end in authority means no '@' occurred, so the same tokens are scanned
        // again as a hostname.
        if (state_ == State::authority) {
          // No '@': no username or password.
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Any other state stores its component on this change and stops the loop.
        change_state(State::done, 0);
        break;
      }
      // Tokens inside a group are never tested for boundaries. Only the closing token itself falls
      // through to the state switch below.
      if (is_group_open()) {
        // No component boundary lies inside "{ ... }".
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // The first ':' outside a group shows that there is a protocol. Parsing rewinds to the
          // start and scans it again as the protocol.
          if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            // A protocol text that fails to compile as a pattern fails the whole parse.
            if (auto computed = compute_protocol_matches_special_scheme_flag(); !computed)
              return std::unexpected(computed.error());
            State next_state = State::pathname;
            std::size_t skip = 1;
            // "//" after ':' leads to authority, and the skip of 3 covers ':' and both slashes. A
            // special scheme without slashes ("https:a.com") skips only the ':'. Other schemes go
            // straight to pathname, so "data:foo" gives the pathname "foo".
            if (next_is_authority_slashes()) {
              next_state = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::authority:
          // An '@' before any path, search or hash delimiter means there is a username. Otherwise
          // the authority is scanned again as a hostname.
          if (is_identity_terminator())
            rewind_and_set_state(State::username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
            rewind_and_set_state(State::hostname);
          break;
        case State::username:
          if (is_password_prefix())
            change_state(State::password, 1);
          else if (is_identity_terminator())
            change_state(State::hostname, 1);
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // The bracket depth keeps the ':' inside "[::1]" from starting a port.
          if (is_ipv6_open())
            ++hostname_ipv6_bracket_depth_;
          else if (is_ipv6_close())
            --hostname_ipv6_bracket_depth_;
          else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0)
            change_state(State::port, 1);
          else if (is_pathname_start())
            change_state(State::pathname, 0);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::port:
          // A pathname start uses skip 0 so the '/' stays in the pathname. Search and hash skip
          // their prefix character.
          if (is_pathname_start())
            change_state(State::pathname, 0);
          else if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::pathname:
          if (is_search_prefix())
            change_state(State::search, 1);
          else if (is_hash_prefix())
            change_state(State::hash, 1);
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port; "*" has to be explicit.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

  // States without an Init member (init, authority, done) give nullptr, so change_state stores
  // nothing for them.
  std::optional<std::string>* component_of(State state) {
    switch (state) {
      case State::protocol: return &result_.protocol;
      case State::username: return &result_.username;
      case State::password: return &result_.password;
      case State::hostname: return &result_.hostname;
      case State::port: return &result_.port;
      case State::pathname: return &result_.pathname;
      case State::search: return &result_.search;
      case State::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool is_one_of(State state, std::initializer_list<State> states) {
    for (State s : states)
      if (s == state) return true;
    return false;
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* component = component_of(state_)) *component = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      using enum State;
      // Skipping past a component leaves it empty ("/" for a special scheme's path), not a wildcard.
      if (is_one_of(state_, {protocol, authority, username, password}) &&
          is_one_of(new_state, {port, pathname, search, hash}) && !result_.hostname)
        result_.hostname = "";
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port}) &&
          is_one_of(new_state, {search, hash}) && !result_.pathname)
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port, pathname}) &&
          new_state == hash && !result_.search)
        result_.search = "";
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Indices past the list give the last token. This lets next_is_authority_slashes peek two tokens
  // ahead near the end.
  const Token& get_safe_token(std::size_t index) const {
    if (index < token_list_.size()) return token_list_[index];
    return token_list_.back();  // the end token
  }

  // The value must equal the given text exactly. Name, regexp, asterisk and group tokens never
  // count, even when their value matches.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = get_safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }
  bool is_group_open() const { return token_list_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return token_list_[token_index_].type == TokenType::close; }

  // A '?' that follows a token it could modify (name, regexp, group close or asterisk) is a
  // modifier and not a search prefix. So "/:id?" stays in the pathname, while "/foo?q" starts a
  // search after "foo".
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (token_list_[token_index_].value != "?") return false;
    // A '?' modifier after a group is not a search prefix.
    if (token_index_ == 0) return true;
    const TokenType previous = get_safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
           previous != TokenType::asterisk;
  }

  // The start is looked up through get_safe_token because a skip can move component_start_ past
  // the last token. In that case the end token's offset is used, which gives an empty string.
  std::string make_component_string() const {
    const Token& token = token_list_[token_index_];
    const std::size_t start = get_safe_token(component_start_).index;
    return std::string(input_.substr(start, token.index - start));
  }

  // The protocol is compiled with the default options. The flag is set when the protocol matches
  // any special scheme, so a "*" protocol sets it too.
  Result<void> compute_protocol_matches_special_scheme_flag() {
    auto protocol = compile_component("protocol", make_component_string(), canonicalize_protocol, default_options);
    if (!protocol) return std::unexpected(protocol.error());
    if (protocol_component_matches_special_scheme(*protocol)) protocol_matches_special_scheme_ = true;
    return {};
  }

  // This is a view: the input string must outlive the parser. Token indices are byte offsets into
  // it.
  std::string_view input_;
  std::vector<Token> token_list_;
  UrlPattern::Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // This counts '[' minus ']' seen so far in the hostname.
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

// The Init returned here never holds a base URL, and a hostname given without a port has its port
// set to "".
Result<UrlPattern::Init> parse_constructor_string(std::string_view input) {
  auto token_list = tokenize(input, TokenizePolicy::lenient);
  if (!token_list) return std::unexpected(token_list.error());  // lenient tokenizing cannot fail
  return ConstructorStringParser(input, std::move(*token_list)).parse();
}

}  // namespace base::url_pattern_internal
