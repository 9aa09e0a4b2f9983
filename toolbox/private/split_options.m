function [args, verbose] = split_options(name, args, samples, most)
% SPLIT_OPTIONS  The positional arguments of toolbox function NAME and its
%   name-value options, which follow them. The options start at the first
%   text after the SAMPLES sample arrays that names an option, or that
%   stands beyond the MOST positional arguments the function takes; any
%   other argument is positional, for the plug-in to check. 'Verbose'
%   (true or false) gives VERBOSE, which is empty when not given. An
%   unknown option, a missing value or a value that is not a logical
%   scalar is an error naming the option.
  verbose = [];
  first = numel(args) + 1;
  for i = samples + 1:numel(args)
    a = args{i};
    text = (ischar(a) && size(a, 1) <= 1) || (isa(a, 'string') && isscalar(a));
    if text && (i > most || strcmpi(char(a), 'Verbose'))
      first = i;
      break;
    end
  end
  options = args(first:end);
  args = args(1:first - 1);
  for i = 1:2:numel(options)
    option = options{i};
    if ~((ischar(option) && size(option, 1) <= 1) || ...
         (isa(option, 'string') && isscalar(option)))
      error('%s: option names must be text', name);
    end
    option = char(option);
    if i == numel(options)
      error('%s: option ''%s'' needs a value', name, option);
    end
    value = options{i + 1};
    switch lower(option)
      case 'verbose'
        if ~((islogical(value) || isnumeric(value)) && isscalar(value) && ...
             isreal(value) && (value == 0 || value == 1))
          error('%s: option ''Verbose'' must be true or false', name);
        end
        verbose = logical(value);
      otherwise
        error('%s: unknown option ''%s''', name, option);
    end
  end
end
