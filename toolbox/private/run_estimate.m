function [value, second, third] = run_estimate(name, args, samples, most, nout)
% RUN_ESTIMATE  The body of the mutual information functions: NAME's
%   arguments ARGS (SAMPLES sample arrays, at most MOST positional ones,
%   then its options) checked and converted, and its estimate with NOUT
%   outputs: with 'Surrogates' the surrogate test [VALUE, S, LOCAL], else
%   [VALUE, LOCAL] from the plug-in.
  [args, opts] = split_options(name, args, samples, most, ...
      {'Verbose', 'Surrogates', 'Seed', 'Shuffle', 'ShuffleNeighbours'});
  args = cellfun(@as_double, args, 'UniformOutput', false);
  restore = verbose_scope(opts.verbose); %#ok<NASGU>
  second = [];
  third = [];
  if ~isempty(opts.surrogates)
    [value, second, third] = surrogate_test(name, args, opts, nout);
  elseif nout > 2
    error('%s: a third output is that of a surrogate test (''Surrogates'')', name);
  elseif nout > 1
    [value, second] = feval([name '_internal'], args{:});
  else
    value = feval([name '_internal'], args{:});
  end
end
