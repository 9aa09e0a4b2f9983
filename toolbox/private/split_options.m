function [args, opts] = split_options(name, args, samples, most, names)
% SPLIT_OPTIONS  The positional arguments of toolbox function NAME and its
%   name-value options, which follow them. The options start at the first
%   text after the SAMPLES sample arrays that names one of the options
%   NAMES (a cell array of text), or that stands beyond the MOST positional
%   arguments the function takes; any other argument is positional, for
%   the plug-in to check. OPTS has a field for each option, in lower case,
%   empty when not given (verbose, surrogates, seed, shuffle and
%   shuffleneighbours always). An unknown option, a missing value, a value
%   of the wrong kind, or an option without the one it belongs to
%   ('Seed' without 'Surrogates', 'CondDelay' without 'Condition') is an
%   error naming the option. The value of 'Condition', a sample array, is
%   left to the caller.
  opts = struct('verbose', [], 'surrogates', [], 'seed', [], ...
                'shuffle', [], 'shuffleneighbours', []);
  for i = 1:numel(names)
    opts.(lower(names{i})) = [];
  end
  % The shuffles of each kind of surrogate test, and the rows that given
  % permutations permute (for teksg, the N embedded rows).
  if strcmp(name, 'teksg')
    shuffles = {'circular', 'trials'};
    rows = 'N';
  else
    shuffles = {'rows', 'local'};
    rows = 'n';
  end
  first = numel(args) + 1;
  for i = samples + 1:numel(args)
    a = args{i};
    if is_text(a) && (i > most || any(strcmpi(char(a), names)))
      first = i;
      break;
    end
  end
  options = args(first:end);
  args = args(1:first - 1);
  for i = 1:2:numel(options)
    option = options{i};
    if ~is_text(option)
      error('%s: option names must be text', name);
    end
    option = char(option);
    known = names(strcmpi(option, names));
    if isempty(known)
      error('%s: unknown option ''%s''', name, option);
    end
    if i == numel(options)
      error('%s: option ''%s'' needs a value', name, option);
    end
    option = known{1};
    value = options{i + 1};
    switch lower(option)
      case 'verbose'
        if ~(is_real_scalar(value) && (value == 0 || value == 1))
          error('%s: option ''Verbose'' must be true or false', name);
        end
        value = logical(value);
      case 'surrogates'
        % A number of surrogates, or a matrix of permutations (checked
        % against the samples by the caller).
        if ~((isnumeric(value) || islogical(value)) && isreal(value) && ...
             ~isempty(value) && ismatrix(value)) || ...
           (isscalar(value) && ~is_whole(value, 1, 2147483647))
          error(['%s: option ''Surrogates'' must be a number of surrogates ' ...
                 '(from 1 to 2147483647) or an %s x B matrix of permutations'], ...
                name, rows);
        end
        value = full(double(value));
      case 'seed'
        if ~(is_real_scalar(value) && is_whole(value, 0, 2^53))
          error('%s: option ''Seed'' must be a whole number from 0 to 2^53', name);
        end
        value = double(value);
      case 'shuffle'
        if ~(is_text(value) && any(strcmpi(char(value), shuffles)))
          error('%s: option ''Shuffle'' must be ''%s'' or ''%s''', name, ...
                shuffles{:});
        end
        value = lower(char(value));
      case 'shuffleneighbours'
        if ~(is_real_scalar(value) && is_whole(value, 1, 1000))
          error(['%s: option ''ShuffleNeighbours'' must be a whole number ' ...
                 'from 1 to 1000'], name);
        end
        value = double(value);
      case 'history'
        value = whole_numbers(name, option, value, 2, 1, 'two whole numbers [ky lx]');
      case 'tau'
        value = whole_numbers(name, option, value, 2, 1, 'two whole numbers [ty tx]');
      case 'delay'
        value = whole_numbers(name, option, value, [], 1, ...
                              'a whole number, or a vector of them,');
      case {'condhistory', 'condtau'}
        value = whole_numbers(name, option, value, 1, 1, 'a whole number');
      case {'conddelay', 'theilerwindow'}
        value = whole_numbers(name, option, value, 1, 0, 'a whole number');
    end
    opts.(lower(option)) = value;
  end
  % Options that belong to another, and what to say when it is missing.
  needs = {'Seed', 'surrogates', 'a surrogate test: give ''Surrogates'''
           'Shuffle', 'surrogates', 'a surrogate test: give ''Surrogates'''
           'ShuffleNeighbours', 'surrogates', 'a surrogate test: give ''Surrogates'''
           'CondHistory', 'condition', 'a condition: give ''Condition'''
           'CondTau', 'condition', 'a condition: give ''Condition'''
           'CondDelay', 'condition', 'a condition: give ''Condition'''};
  for t = 1:size(needs, 1)
    field = lower(needs{t, 1});
    if isfield(opts, field) && ~isempty(opts.(field)) && ...
       (~isfield(opts, needs{t, 2}) || isempty(opts.(needs{t, 2})))
      error('%s: option ''%s'' belongs to %s', name, needs{t, 1}, needs{t, 3});
    end
  end
end

% VALUE as a row of doubles if it holds COUNT whole numbers (any count from
% one with COUNT empty) from LOW to 2^31 - 1; else an error naming OPTION,
% which says it must be WHAT from LOW.
function value = whole_numbers(name, option, value, count, low, what)
  ok = (isnumeric(value) || islogical(value)) && isreal(value) && ...
       isvector(value) && ~isempty(value) && ...
       (isempty(count) || numel(value) == count);
  if ok
    value = full(double(value(:)'));
    ok = all(value >= low & value <= 2147483647 & value == floor(value));
  end
  if ~ok
    error('%s: option ''%s'' must be %s from %d to 2^31 - 1', name, option, ...
          what, low);
  end
end

function t = is_text(a)
  t = (ischar(a) && size(a, 1) <= 1) || (isa(a, 'string') && isscalar(a));
end

function t = is_real_scalar(a)
  t = (islogical(a) || isnumeric(a)) && isscalar(a) && isreal(a);
end

function t = is_whole(a, low, high)
  a = double(a);
  t = a >= low && a <= high && a == floor(a);
end
