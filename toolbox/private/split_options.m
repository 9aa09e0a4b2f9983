function [args, opts] = split_options(name, args, samples, most, names)
% SPLIT_OPTIONS  The positional arguments of toolbox function NAME and its
%   name-value options, which follow them. The options start at the first
%   text after the SAMPLES sample arrays that names one of the options
%   NAMES (a cell array of text), or that stands beyond the MOST positional
%   arguments the function takes; any other argument is positional, for
%   the plug-in to check. OPTS has a field for each option, empty when not
%   given: verbose, surrogates, seed, shuffle and shuffleneighbours. An
%   unknown option, a missing value or a value of the wrong kind is an
%   error naming the option.
  opts = struct('verbose', [], 'surrogates', [], 'seed', [], ...
                'shuffle', [], 'shuffleneighbours', []);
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
                 '(from 1 to 2147483647) or an n x B matrix of permutations'], name);
        end
        value = full(double(value));
      case 'seed'
        if ~(is_real_scalar(value) && is_whole(value, 0, 2^53))
          error('%s: option ''Seed'' must be a whole number from 0 to 2^53', name);
        end
        value = double(value);
      case 'shuffle'
        if ~(is_text(value) && any(strcmpi(char(value), {'rows', 'local'})))
          error('%s: option ''Shuffle'' must be ''rows'' or ''local''', name);
        end
        value = lower(char(value));
      case 'shuffleneighbours'
        if ~(is_real_scalar(value) && is_whole(value, 1, 1000))
          error(['%s: option ''ShuffleNeighbours'' must be a whole number ' ...
                 'from 1 to 1000'], name);
        end
        value = double(value);
    end
    opts.(lower(option)) = value;
  end
  test = {'Seed', 'Shuffle', 'ShuffleNeighbours'};
  for t = test
    if ~isempty(opts.(lower(t{1}))) && isempty(opts.surrogates)
      error('%s: option ''%s'' belongs to a surrogate test: give ''Surrogates''', ...
            name, t{1});
    end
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
