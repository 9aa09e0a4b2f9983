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
    [value, null] = given_permutations(name, [args, {surrogates}], n, 'n');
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
  S = surrogate_summary(value, null, seed, shuffle);
  local = [];
  if nout > 2
    [~, local] = feval([name '_internal'], args{:});
  end
end
