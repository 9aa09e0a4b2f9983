function [value, S, local] = surrogate_test(name, args, opts, nout)
% SURROGATE_TEST  The estimate of toolbox function NAME ('mikl', 'miksg'
%   or 'cmiksg') on its positional arguments ARGS (the sample arrays, then
%   K if given), its surrogate test S as OPTS asks (split_options), and
%   with NOUT > 2 the local values.
  sets = 2 + strcmp(name, 'cmiksg');
  defaults = struct('mikl', 1, 'miksg', 3, 'cmiksg', 3);
  if numel(args) == sets
    args{end + 1} = defaults.(name);
  end
  if numel(args) ~= sets + 1
    % The plug-in reports the number of arguments as for the estimate.
    [value, local] = feval([name '_internal'], args{:});
    S = [];
    return;
  end
  n = size(args{1}, 1);
  surrogates = opts.surrogates;
  if ~isscalar(surrogates)
    % Given permutations, used as they are, whatever the shuffle.
    % The plug-in checks that the columns are permutations; its report is
    % given again naming the option.
    P = surrogates;
    message = sprintf(['%s: option ''Surrogates'' must be an n x B matrix, ' ...
                       'each column a permutation of 1:n (n = %d)'], name, n);
    if size(P, 1) ~= n
      error(message);
    end
    try
      [value, null] = surrogates_internal(name, args{:}, P);
    catch e
      if ~isempty(strfind(e.message, 'Permutations must be'))
        error(message);
      end
      rethrow(e);
    end
    seed = [];
    shuffle = 'given';
  else
    shuffle = opts.shuffle;
    if isempty(shuffle)
      shuffle = 'rows';
      if strcmp(name, 'cmiksg')
        shuffle = 'local';
      end
    end
    neighbours = 0;
    if strcmp(shuffle, 'local')
      if ~strcmp(name, 'cmiksg')
        error(['%s: option ''Shuffle'' ''local'' shuffles among neighbours ' ...
               'in the condition Z, which only cmiksg has'], name);
      end
      neighbours = min(5, n);
      if ~isempty(opts.shuffleneighbours)
        neighbours = opts.shuffleneighbours;
      end
      if neighbours > n
        error('%s: option ''ShuffleNeighbours'' must not exceed the %d samples', ...
              name, n);
      end
    end
    [value, null, seed] = surrogates_internal(name, args{:}, surrogates, ...
                                              opts.seed, neighbours);
  end
  B = numel(null);
  above = sum(null >= value);  % a NaN is not above
  p = (1 + above) / (1 + B);
  if isnan(value)
    p = NaN;
  end
  S = struct('p', p, 'null', null, 'nullMean', mean(null), ...
             'nullStd', std(null), 'z', [], 'B', B, 'seed', seed, ...
             'shuffle', shuffle);
  S.z = (value - S.nullMean) / S.nullStd;
  if B < 2
    S.z = NaN;  % no spread of one null value
  end
  local = [];
  if nout > 2
    [~, local] = feval([name '_internal'], args{:});
  end
end
