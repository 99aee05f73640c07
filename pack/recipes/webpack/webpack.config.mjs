// The launcher serves one flat folder and keeps a file for a year only
// when its name is NAME.HASH.EXT: every output goes beside index.html with
// a dot before a content hash, assets included, and no licence notes are
// written beside the bundle.
import CopyPlugin from 'copy-webpack-plugin';
import HtmlWebpackPlugin from 'html-webpack-plugin';
import MiniCssExtractPlugin from 'mini-css-extract-plugin';
import path from 'node:path';
import TerserPlugin from 'terser-webpack-plugin';

export default {
  entry: {main: ['./main.js', './sw-register.js']},
  output: {
    path: path.resolve('dist'),
    filename: '[name].[contenthash:10].js',
    chunkFilename: '[name].[contenthash:10].js',
    assetModuleFilename: '[name].[contenthash:10][ext]',
    publicPath: '',
    clean: true,
  },
  module: {
    rules: [
      {test: /\.css$/, use: [MiniCssExtractPlugin.loader, 'css-loader']},
      {test: /\.(png|webp|mp3|woff2)$/, type: 'asset/resource'},
    ],
  },
  optimization: {
    minimizer: [new TerserPlugin({extractComments: false})],
  },
  plugins: [
    new HtmlWebpackPlugin({template: './index.html'}),
    new MiniCssExtractPlugin({
      filename: '[name].[contenthash:10].css',
      chunkFilename: '[name].[contenthash:10].css',
    }),
    new CopyPlugin({
      patterns: [
        'manifest.json',
        {
          from: 'sw.js',
          transform: (content) =>
            content.toString().replace('__BUILD__', String(Date.now())),
        },
      ],
    }),
  ],
};
